#!/usr/bin/python3
"""Fills one document per record with morvane on a Dask distributed cluster.

The records (JSON Lines) are cut into partitions of consecutive lines. Each partition becomes one
task; a worker runs it as one morvane batch used as a pipe stage: the partition's lines go to
morvane's standard input, and its report comes back on standard output, one JSON line per record.
The script gathers the reports, writes them as one report in input order and exits with 1 if any
record failed.

    fill_with_dask.py --template invoice.docx --values company.json --plain-records \\
        --records customers.jsonl --output-dir out --pattern 'invoice-{id}.docx' \\
        [--partitions 8] [--scheduler tcp://host:8786 | --local-workers 2] [--report report.jsonl]

With --plain-records each record is a plain object of values (morvane's --batch-values), under
the --values files; without it, records are in the form of data files (--batch), after the --data
files:

    fill_with_dask.py --template letter.docx --data shared.json --records letters.jsonl \\
        --output-dir out --pattern 'letter-{id}.docx' [--partitions 8]

Without --scheduler it starts a cluster of its own on this machine: --local-workers worker
processes of one thread each, listening on 127.0.0.1 only. Workers of a real cluster must see the
template, the data files and the output folder at the same paths (a shared file system), and have
morvane installed (--morvane names it).
"""

import argparse
import json
import logging
import os
import shutil
import subprocess
import sys
import tempfile


def fill_partition(partition, morvane, template, data, output_pattern, jobs, values=(),
                   plain_records=False):
    """Runs one morvane batch on `partition` (first line number, lines) on this worker.

    Returns the report entries with their record numbers counted in the whole records file,
    morvane's exit status and its standard error (the log).
    """
    first_line, lines = partition
    command = [morvane, "-t", template]
    for path in values:
        command += ["--values", path]
    for path in data:
        command += ["-d", path]
    command += ["--batch-values" if plain_records else "--batch", "-", "--report", "-",
                "-o", output_pattern, "-j", str(jobs)]
    done = subprocess.run(command, input="".join(lines).encode("utf-8"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    entries = []
    for line in done.stdout.decode("utf-8").splitlines():
        entry = json.loads(line)
        entry["record"] += first_line - 1  # morvane counts the lines of its own input
        entries.append(entry)
    return {"entries": entries, "status": done.returncode,
            "log": done.stderr.decode("utf-8", "replace")}


def read_partitions(path, count):
    """Returns the records file's lines cut into about `count` runs of consecutive lines, each with
    the number of its first line."""
    with open(path, encoding="utf-8") as records:
        lines = records.readlines()
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    size = max(1, -(-len(lines) // max(1, count)))
    return [(start + 1, lines[start:start + size]) for start in range(0, len(lines), size)]


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--template", required=True)
    parser.add_argument("--values", action="append", default=[],
                        help="a values file under every record (repeatable)")
    parser.add_argument("--data", action="append", default=[],
                        help="a data file applied to every record (repeatable)")
    parser.add_argument("--plain-records", action="store_true",
                        help="the records are plain objects of values, not data files")
    parser.add_argument("--records", required=True, help="JSON Lines, one record a line")
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--pattern", default="{id}.docx",
                        help="output names: {member} of each record; not {n}, which each "
                             "partition would count from 1")
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--jobs", type=int, default=1, help="morvane jobs per task")
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--local-workers", type=int, default=2)
    parser.add_argument("--morvane", default="morvane")
    parser.add_argument("--report", help="where the report goes (default: standard output)")
    arguments = parser.parse_args()
    if "{n}" in arguments.pattern.replace("{{", ""):
        parser.error("--pattern: in a distributed run {n} counts within a partition; "
                     "name the outputs by a member of the records")
    # A path is made absolute, since the workers may run elsewhere; a bare name is looked up on
    # PATH, here as on the workers.
    if os.sep in arguments.morvane:
        arguments.morvane = os.path.abspath(arguments.morvane)
    if arguments.scheduler is None and shutil.which(arguments.morvane) is None:
        parser.error(f"--morvane: no program {arguments.morvane} (build it with make demo, "
                     "then pass --morvane build/morvane, or install it with make install)")
    for path in [arguments.template, arguments.records] + arguments.data:
        if not os.path.isfile(path):
            parser.error(f"no file {path}")
    return arguments


def main():
    arguments = parse_arguments()
    from dask.distributed import Client, LocalCluster  # pylint: disable=import-outside-toplevel

    absolute = os.path.abspath
    template = absolute(arguments.template)
    data = [absolute(path) for path in arguments.data]
    values = [absolute(path) for path in arguments.values]
    os.makedirs(arguments.output_dir, exist_ok=True)
    output_pattern = os.path.join(absolute(arguments.output_dir), arguments.pattern)
    partitions = read_partitions(arguments.records, arguments.partitions)

    with tempfile.TemporaryDirectory(prefix="dask-") as scratch:
        if arguments.scheduler:
            cluster = None
            client = Client(arguments.scheduler)
        else:
            cluster = LocalCluster(n_workers=arguments.local_workers, threads_per_worker=1,
                                   processes=True, host="127.0.0.1", dashboard_address=None,
                                   local_directory=scratch, silence_logs=logging.ERROR)
            client = Client(cluster)
        try:
            futures = client.map(fill_partition, partitions, morvane=arguments.morvane,
                                 template=template, data=data, output_pattern=output_pattern,
                                 jobs=arguments.jobs, values=values,
                                 plain_records=arguments.plain_records, pure=False)
            results = client.gather(futures)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()

    entries = sorted((entry for result in results for entry in result["entries"]),
                     key=lambda entry: entry["record"])
    lines = "".join(json.dumps(entry, ensure_ascii=False) + "\n" for entry in entries)
    if arguments.report:
        with open(arguments.report, "w", encoding="utf-8") as report:
            report.write(lines)
    else:
        sys.stdout.write(lines)
    failed = sum(1 for entry in entries if "error" in entry)
    broken = [result["log"] for result in results if result["status"] not in (0, 101)]
    for log in broken:
        sys.stderr.write(log)
    sys.stderr.write(f"{len(entries) - failed} filled, {failed} failed, "
                     f"{len(partitions)} partitions\n")
    return 1 if failed or broken else 0


if __name__ == "__main__":
    sys.exit(main())
