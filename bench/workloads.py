#!/usr/bin/env python3
"""Writes the inputs of the whole-program comparison (bench/compare.sh) into a folder.

Each case is a template, its data files and the arguments that fill it, written as a line of
cases.tsv: name, expected exit status, then the arguments, tab-separated, with @IN@ for the folder
of the inputs and @OUT@ for the output's folder. Nothing here uses the program itself, so the same
inputs serve any two versions of it.

  W1  2,000 paragraphs, 1,000 distinct placeholders each used twice
  W2  a table whose one 5-cell template row takes 20,000 data rows
  W3  a bulleted list paragraph that takes 20,000 items, one in five nested
  W4  a 30 MB document and a 5 MB picture, 10 placeholders filled
  W5  a one-page invoice (21 texts, a 15-row table, a 5-item list, a header)
  B1  10,000 such invoices as one batch, with two jobs; B2 the same with one job
  H*  hostile inputs: sizes that once cost the square of their size, and runs that must stop
"""

import io
import json
import os
import random
import sys
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml."
RELATIONSHIP = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'


def document_xml(body):
    return (DECLARATION + '<w:document xmlns:w="' + W + '" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
            'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w:body>' + body +
            "</w:body></w:document>")


def docx(parts, extra=(), stored=()):
    """A minimal package: content types, relationships, `parts` (name -> XML) deflated, and
    `extra` (name, bytes) entries; names in `stored` are stored rather than deflated."""
    types = (DECLARATION +
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" '
             'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Default Extension="bin" ContentType="application/octet-stream"/>')
    rels = (DECLARATION + '<Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">')
    for number, name in enumerate(sorted(parts), 1):
        kind = {"word/document.xml": "document.main"}.get(name)
        if name.startswith("word/header"):
            kind, relation = "header", "header"
        else:
            relation = None
        if kind:
            types += '<Override PartName="/' + name + '" ContentType="' + TYPE + kind + '+xml"/>'
        if relation:
            rels += ('<Relationship Id="rId' + str(number) + '" Type="' + RELATIONSHIP +
                     relation + '" Target="' + name[5:] + '"/>')
    types += "</Types>"
    rels += "</Relationships>"
    package_rels = (DECLARATION + '<Relationships '
                    'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                    '<Relationship Id="rId1" Type="' + RELATIONSHIP + 'officeDocument" '
                    'Target="word/document.xml"/></Relationships>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        entries = [("[Content_Types].xml", types.encode()), ("_rels/.rels", package_rels.encode()),
                   ("word/_rels/document.xml.rels", rels.encode())]
        entries += [(name, parts[name].encode()) for name in sorted(parts)]
        entries += list(extra)
        for name, content in entries:
            info = zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            archive.writestr(info, content)
    return out.getvalue()


def instructions(**template):
    return json.dumps({"template": template}, separators=(",", ":"))


def texts(names, values):
    return [{"placeholders": list(names), "values": list(values)}]


class Cases:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []

    def write(self, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(self.folder, name), mode) as out:
            out.write(content)

    def add(self, name, arguments, status=0):
        self.lines.append("\t".join([name, str(status)] + arguments))

    def fill(self, name, template, data, status=0, extra=()):
        """A case filling `template` (bytes) with the data files `data` (texts)."""
        self.write(name + ".docx", template)
        arguments = ["-t", "@IN@/" + name + ".docx"]
        for number, text in enumerate(data):
            path = name + ("" if number == 0 else "-" + str(number)) + ".json"
            self.write(path, text)
            arguments += ["-d", "@IN@/" + path]
        self.add(name, arguments + list(extra) + ["-o", "@OUT@/" + name + ".docx"], status)


# ---- W1 to W5 -----------------------------------------------------------------------------------

def w1():
    body = "".join(
        '<w:p><w:pPr><w:pStyle w:val="BodyText"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>'
        '<w:t xml:space="preserve">Item %d: ${field_%d} and some ordinary words after it.</w:t>'
        "</w:r></w:p>" % (p, p % 1000) for p in range(2000))
    data = instructions(replace_texts=texts(["field_%d" % i for i in range(1000)],
                                            ["value number %d" % i for i in range(1000)]))
    return docx({"word/document.xml": document_xml(body)}), data


def cell(text, width=1870):
    return ('<w:tc><w:tcPr><w:tcW w:w="%d" w:type="dxa"/></w:tcPr><w:p><w:pPr><w:spacing '
            'w:after="0"/></w:pPr><w:r><w:t>%s</w:t></w:r></w:p></w:tc>' % (width, text))


def w2(rows=20000):
    names = ["sku", "name", "store", "quantity", "price"]
    header = "<w:tr><w:trPr><w:tblHeader/></w:trPr>" + "".join(cell(n) for n in names) + "</w:tr>"
    row = ("<w:tr><w:trPr><w:cantSplit/></w:trPr>" + "".join(cell("${%s}" % n) for n in names) +
           "</w:tr>")
    body = ('<w:p><w:r><w:t>Stock list</w:t></w:r></w:p><w:tbl><w:tblPr><w:tblStyle '
            'w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>' +
            '<w:gridCol w:w="1870"/>' * 5 + "</w:tblGrid>" + header + row + "</w:tbl><w:p/>")
    columns = [["SKU-%d" % (100000 + i) for i in range(rows)],
               ["Bolt %d" % i for i in range(rows)],
               ["Warehouse %d" % (i % 7) for i in range(rows)],
               [str(i % 500) for i in range(rows)],
               ["%d.50" % (i % 90) for i in range(rows)]]
    data = instructions(replace_tables=[{"placeholders": [names], "values": [columns]}])
    return docx({"word/document.xml": document_xml(body)}), data


def w3(items=20000):
    body = ('<w:p><w:r><w:t>Shopping list</w:t></w:r></w:p><w:p><w:pPr><w:pStyle '
            'w:val="ListBullet"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>'
            "</w:pPr><w:r><w:t>${item}</w:t></w:r></w:p><w:p><w:r><w:t>End</w:t></w:r></w:p>")
    values, nested = [], None
    for i in range(items):
        text = "Item number %d" % i
        if i % 10 == 8:
            nested = [text]
        elif i % 10 == 9:
            nested.append(text)
            values.append(nested)
        else:
            values.append(text)
    data = instructions(replace_lists=[{"placeholders": ["item"], "values": [values]}])
    return docx({"word/document.xml": document_xml(body)}), data


def w4():
    pieces, size, p = [], 0, 0
    while size < 30 << 20:
        field = " ${field_%d}" % ((p // 20000) % 10) if p % 20000 == 0 else ""
        piece = ('<w:p w14:paraId="%d"><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr>'
                 '<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/><w:sz w:val="22"/></w:rPr>'
                 '<w:t xml:space="preserve">Clause %d%s: the supplier shall deliver the goods by '
                 "the agreed date.</w:t></w:r></w:p>" % (100000 + p, p, field))
        pieces.append(piece)
        size += len(piece)
        p += 1
    picture = random.Random(7).randbytes(5 << 20)
    data = instructions(replace_texts=texts(["field_%d" % i for i in range(10)],
                                            ["value number %d" % i for i in range(10)]))
    return docx({"word/document.xml": document_xml("".join(pieces))},
                [("word/media/image1.bin", picture)]), data


def paragraph(text):
    return '<w:p><w:r><w:t xml:space="preserve">' + text + "</w:t></w:r></w:p>"


def invoice_template():
    body = (paragraph("${company_name}") + paragraph("${company_street}, ${company_city}") +
            paragraph("Phone ${company_phone}, ${company_email}, VAT ${company_vat}") +
            paragraph("Bill to: ${customer_name}") + paragraph("${customer_street}") +
            paragraph("${customer_city}") +
            paragraph("Due ${due_date}, order ${order_ref}, dated ${invoice_date}"))
    body += '<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid>'
    body += '<w:gridCol w:w="2000"/>' * 4
    plain = lambda text: ('<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:r>'
                          "<w:t>" + text + "</w:t></w:r></w:p></w:tc>")
    body += ("</w:tblGrid><w:tr>" + "".join(plain(t) for t in ["Item", "Qty", "Price", "Amount"]) +
             "</w:tr><w:tr>" + "".join(plain("${%s}" % t) for t in
                                       ["item", "qty", "price", "amount"]) + "</w:tr></w:tbl>")
    body += (paragraph("Subtotal ${subtotal}, tax ${tax_rate} ${tax}, total ${total}") +
             paragraph("Included:") +
             '<w:p><w:pPr><w:pStyle w:val="ListBullet"/><w:numPr><w:ilvl w:val="0"/><w:numId '
             'w:val="1"/></w:numPr></w:pPr><w:r><w:t>${included}</w:t></w:r></w:p>' +
             paragraph("Pay within ${payment_days} days to ${bank}, IBAN ${iban}.") +
             paragraph("${closing_note}"))
    header = (DECLARATION + '<w:hdr xmlns:w="' + W + '">' + paragraph("Invoice ${invoice_number}") +
              "</w:hdr>")
    return docx({"word/document.xml": document_xml(body), "word/header1.xml": header})


def company_data():
    names = ["company_name", "company_street", "company_city", "company_phone", "company_email",
             "company_vat", "customer_street", "customer_city", "invoice_date", "due_date",
             "order_ref", "subtotal", "tax_rate", "tax", "total", "payment_days", "bank", "iban",
             "closing_note"]
    columns = [["Item %d" % i for i in range(1, 16)], [str(i) for i in range(1, 16)],
               ["%d.50" % i for i in range(1, 16)], ["%d.00" % (i * 3) for i in range(1, 16)]]
    return instructions(
        replace_texts=texts(names, [n + " value" for n in names]),
        replace_tables=[{"placeholders": [["item", "qty", "price", "amount"]],
                         "values": [columns]}],
        replace_lists=[{"placeholders": ["included"],
                        "values": [["Delivery", "Setup", "Training", "Support", "Warranty"]]}])


def invoice_record(i):
    number = "INV-%d" % (100000 + i)
    record = json.loads(instructions(replace_texts=texts(
        ["customer_name", "invoice_number"], ["Customer number %d" % i, number])))
    return json.dumps({"id": number, **record}, separators=(",", ":"))


# ---- Hostile inputs -----------------------------------------------------------------------------

def numbered_placeholders(count, extra=""):
    return document_xml("".join("<w:p><w:r><w:t>${v%d}</w:t></w:r></w:p>" % i
                                for i in range(count)) + extra)


def hostile(cases):
    empty = instructions()
    # Every "$" starts a possible placeholder: 10 MB of them, normalised and listed.
    cases.write("H1.docx", docx({"word/document.xml": document_xml(
        "<w:p><w:r><w:t>" + "$" * (10 << 20) + "</w:t></w:r></w:p>")}))
    cases.add("H1-dollars-listed", ["-a", "get_variables", "-t", "@IN@/H1.docx"])
    # 1,000,000 placeholders, each split over two runs: joined when loaded, then listed.
    split = "".join("<w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:r><w:t>{v%d}</w:t></w:r>" %
                    (i % 1000) for i in range(1000000))
    cases.write("H2.docx", docx({"word/document.xml": document_xml("<w:p>" + split + "</w:p>")}))
    cases.add("H2-split-placeholders-listed", ["-a", "get_variables", "-t", "@IN@/H2.docx"])
    # A table whose template row takes 250,000 data rows.
    start = ('<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr><w:p><w:r><w:rPr><w:sz '
             'w:val="20"/></w:rPr><w:t>')
    end = "</w:t></w:r></w:p></w:tc>"
    body = ("<w:tbl><w:tr>" + "".join(start + t + end for t in ["Item", "Price", "Note"]) +
            "</w:tr><w:tr>" + "".join(start + "${%s}" % t + end for t in "abc") +
            "</w:tr></w:tbl><w:p/>")
    rows = 250000
    columns = [["item %d" % r for r in range(rows)], ["%d.50" % r for r in range(rows)],
               ["note for row %d of the order" % r for r in range(rows)]]
    cases.fill("H3-table-250000-rows", docx({"word/document.xml": document_xml(body)}),
               [instructions(replace_tables=[{"placeholders": [["a", "b", "c"]],
                                              "values": [columns]}])])
    # 20,000 rows that each hold two of a group of three placeholders, never the whole group.
    rows = "".join("<w:tr>" + "".join("<w:tc><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:tc>" % c
                                      for c in ["${item}", "${price}", str(i)]) + "</w:tr>"
                   for i in range(20000))
    cases.fill("H4-rows-never-completing-a-group",
               docx({"word/document.xml": document_xml("<w:tbl>" + rows + "</w:tbl><w:p/>")}),
               [instructions(replace_tables=[{"placeholders": [["item", "price", "note"]],
                                              "values": [[["a"], ["1"], ["x"]]]}])])
    # Text boxes nested 8,000 deep, none holding the list's placeholder.
    depth = 8000
    nested = ("<w:p><w:r><w:t>x</w:t><w:pict><w:txbxContent>" * depth +
              "<w:p><w:r><w:t>none</w:t></w:r></w:p>" +
              "</w:txbxContent></w:pict></w:r></w:p>" * depth)
    cases.fill("H5-nested-text-boxes", docx({"word/document.xml": document_xml(nested)}),
               [instructions(replace_lists=[{"placeholders": ["fruit"], "values": [["a", "b"]]}])])
    # A value holding "$" among 16,000 placeholders.
    count = 16000
    cases.fill("H6-dollar-value-among-placeholders",
               docx({"word/document.xml": numbered_placeholders(count)}),
               [instructions(replace_texts=texts(["v%d" % i for i in range(count)],
                                                 ["$5.00"] + ["text"] * (count - 1)))])
    # remove_placeholders on 16,000 placeholders and one "${a{b}".
    cases.fill("H7-remove-with-a-brace-in-a-name", docx({"word/document.xml": numbered_placeholders(
        count, "<w:p><w:r><w:t>${a{b}</w:t></w:r></w:p>")}),
        [instructions(remove_placeholders=True)])
    # A tag with 100,000 attributes, for the check before saving.
    tag = "<w:p " + " ".join('a%d="1"' % i for i in range(100000)) + "/>"
    cases.fill("H8-tag-of-many-attributes", docx({"word/document.xml": document_xml(tag)}),
               [empty])
    # 16 KB of data whose every instruction writes 4,096 placeholders where one stood: stops.
    many = "${a}" * 4096
    grow = json.dumps({"placeholders": ["a"], "values": [many]})
    cases.fill("H9-growing-data-stops", docx({"word/document.xml": document_xml(
        "<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")}),
        ['{"template": {"replace_texts": [' + ",".join([grow] * 3) + "]}}"], status=101)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    cases = Cases(folder)
    for name, make in [("W1", w1), ("W2", w2), ("W3", w3), ("W4", w4)]:
        template, data = make()
        cases.fill(name, template, [data])
    cases.write("invoice.docx", invoice_template())
    cases.write("company.json", company_data())
    cases.write("one.json", invoice_record(1))
    cases.add("W5", ["-t", "@IN@/invoice.docx", "-d", "@IN@/company.json", "-d", "@IN@/one.json",
                     "-o", "@OUT@/W5.docx"])
    cases.write("customers.jsonl", "".join(invoice_record(i) + "\n" for i in range(1, 10001)))
    for name, jobs in [("B1-batch-2-jobs", "2"), ("B2-batch-1-job", "1")]:
        cases.add(name, ["-t", "@IN@/invoice.docx", "-d", "@IN@/company.json", "--batch",
                         "@IN@/customers.jsonl", "-o", "@OUT@/" + name + "/invoice-{id}.docx",
                         "-j", jobs])
    hostile(cases)
    cases.write("cases.tsv", "\n".join(cases.lines) + "\n")


if __name__ == "__main__":
    main()
