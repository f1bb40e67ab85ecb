#!/usr/bin/python3
"""Checks the data-file schema with a real validator (Debian's python3-jsonschema):

- the schema is a valid JSON Schema (draft 2020-12);
- every data file that should pass does: examples/*.json (but values files), tests/share/data/
  good/*.json, every record (line) of tests/share/data/good/*.jsonl, and every JSON block of
  README.md and of the manual page's source that is a data file;
- every file of tests/share/data/bad/ fails, at the place its mistake is;
- every values file passes #/$defs/values: examples/*.values.json, examples/batch/company.json and
  every record of examples/batch/*.jsonl; and every file of tests/share/data/bad-values/ fails it.

Usage: check_data_files.py SOURCE_DIR
Prints one line per file checked; exits with 1 if any check fails.
"""
import glob
import json
import os
import re
import sys

import jsonschema

# Where each bad file's mistake is: the path of the instance member that the validator's best
# error points at.
BAD = {
    "no-template": "",
    "misspelled-instruction": "template",
    "placeholder-with-braces": "template/replace_texts/0/placeholders/0",
    "values-not-an-array": "template/replace_texts/0/values",
    "values-missing": "template/replace_texts/0",
    "text-value-object": "template/replace_texts/0/values/0",
    "max-replacements-negative": "template/replace_texts/0/options/max_replacements",
    "max-replacements-words": "template/replace_texts/0/options/max_replacements",
    "content-type-unknown": "template/replace_texts/0/options/content_type",
    "option-misspelled": "template/replace_texts/0/options",
    "list-item-object": "template/replace_lists/0/values/0/1",
    "table-values-not-by-column": "template/replace_tables/0/values/0/0",
    "table-placeholders-flat": "template/replace_tables/0/placeholders/0",
    "block-value-word": "template/replace_blocks/0/values/0",
    "block-items-not-objects": "template/replace_blocks/0/values/0",
    "block-picture-without-source": "template/replace_blocks/0/values/0/0/logo",
    "image-path-and-data": "template/replace_images/0/values/0",
    "image-neither-path-nor-data": "template/replace_images/0/values/0",
    "image-size-without-unit": "template/replace_images/0/values/0/width",
    "image-size-number": "template/replace_images/0/values/0/height",
    "image-size-unknown-unit": "template/replace_images/0/values/0/width",
    "image-unknown-member": "template/replace_images/0/values/0",
    "image-bad-base64": "template/replace_images/0/values/0/data",
    "image-path-empty": "template/replace_images/0/values/0",
    "table-cell-picture-bad-size": "template/replace_tables/0/values/0/0/0/width",
    "remove-placeholders-yes": "template/remove_placeholders",
    "template-not-object": "template",
}

FENCE = re.compile(r"^[ \t]*```[a-z]*\n(.*?)^[ \t]*```", re.S | re.M)


def documented_data_files(path):
    """Yields (label, value) for each fenced block of `path` that is a JSON data file."""
    text = open(path, encoding="utf-8").read()
    for number, match in enumerate(FENCE.finditer(text), 1):
        block = match.group(1)
        try:
            value = json.loads(block)
        except ValueError:
            continue
        if isinstance(value, dict) and "template" in value:
            line = text.count("\n", 0, match.start()) + 1
            yield f"{os.path.basename(path)}:{line}", value


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
    schema = json.load(open(os.path.join(root, "share/data-file.schema.json"), encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0

    good = []
    for pattern in ("examples/*.json", "tests/share/data/good/*.json"):
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            if path.endswith(".values.json"):
                continue
            good.append((os.path.relpath(path, root), json.load(open(path, encoding="utf-8"))))
    # A batch's records are data files with members of their own beside "template".
    for path in sorted(glob.glob(os.path.join(root, "tests/share/data/good/*.jsonl"))):
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            if line.strip():
                good.append((f"{os.path.relpath(path, root)}:{number}", json.loads(line)))
    documented = [item for name in ("README.md", "share/morvane.1.scd")
                  for item in documented_data_files(os.path.join(root, name))]
    if len(documented) < 5:
        print(f"FAIL only {len(documented)} data files found in README.md and the manual page")
        failures += 1
    for label, value in good + documented:
        error = jsonschema.exceptions.best_match(validator.iter_errors(value))
        if error is None:
            print(f"ok    {label}")
        else:
            print(f"FAIL  {label}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            failures += 1

    bad_paths = sorted(glob.glob(os.path.join(root, "tests/share/data/bad/*.json")))
    seen = set()
    for path in bad_paths:
        name = os.path.basename(path)[:-len(".json")]
        seen.add(name)
        error = jsonschema.exceptions.best_match(
            validator.iter_errors(json.load(open(path, encoding="utf-8"))))
        where = None if error is None else "/".join(map(str, error.absolute_path))
        if error is None:
            print(f"FAIL  bad/{name}: passed")
            failures += 1
        elif name not in BAD or where != BAD[name]:
            print(f"FAIL  bad/{name}: refused at '{where}' ({error.message}), "
                  f"expected at '{BAD.get(name)}'")
            failures += 1
        else:
            print(f"ok    bad/{name}: refused at '{where}': {error.message}")
    for name in sorted(set(BAD) - seen):
        print(f"FAIL  bad/{name}: file missing")
        failures += 1

    values_validator = jsonschema.Draft202012Validator(
        {"$schema": schema["$schema"], "$ref": "#/$defs/values", "$defs": schema["$defs"]})
    values = [(os.path.relpath(path, root), json.load(open(path, encoding="utf-8")))
              for pattern in ("examples/*.values.json", "examples/batch/company.json")
              for path in sorted(glob.glob(os.path.join(root, pattern)))]
    for path in sorted(glob.glob(os.path.join(root, "examples/batch/*.jsonl"))):
        for number, line in enumerate(open(path, encoding="utf-8"), 1):
            if line.strip():
                values.append((f"{os.path.relpath(path, root)}:{number}", json.loads(line)))
    if len(values) < 20:
        print(f"FAIL only {len(values)} values files and records found in examples/")
        failures += 1
    for label, value in values:
        error = jsonschema.exceptions.best_match(values_validator.iter_errors(value))
        print(f"ok    values {label}" if error is None else f"FAIL  values {label}: {error.message}")
        failures += error is not None
    bad_values = sorted(glob.glob(os.path.join(root, "tests/share/data/bad-values/*.json")))
    for path in bad_values:
        name = os.path.basename(path)
        error = jsonschema.exceptions.best_match(
            values_validator.iter_errors(json.load(open(path, encoding="utf-8"))))
        print(f"FAIL  bad-values/{name}: passed" if error is None
              else f"ok    bad-values/{name}: refused: {error.message}")
        failures += error is None

    checked = len(good) + len(documented) + len(bad_paths) + len(values) + len(bad_values)
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
