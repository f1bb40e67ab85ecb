#!/usr/bin/env python3
"""Writes offer.docx, the example template for replace_blocks, from the hand-written XML below.

An offer letter: an optional discount clause, one section per plan (a heading, a price table whose
rows repeat per price line, a bulleted feature list), an optional phrase in the body and in the
header. Run it again after editing the XML; the archive is deterministic (fixed entry times)."""
import zipfile
from pathlib import Path

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'


def run(text, bold=False):
    rpr = '<w:rPr><w:b/></w:rPr>' if bold else ''
    return f'<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r>'


def para(content, style=None, keep_next=False, space_before=None):
    """A paragraph of runs; `content` is text (one run) or already made runs."""
    ppr = ''
    if style or keep_next or space_before:
        ppr = '<w:pPr>' + (f'<w:pStyle w:val="{style}"/>' if style else '')
        ppr += '<w:keepNext/>' if keep_next else ''
        ppr += f'<w:spacing w:before="{space_before}"/>' if space_before else ''
        ppr += '</w:pPr>'
    runs = content if content.startswith('<w:r>') else run(content)
    return f'<w:p>{ppr}{runs}</w:p>'


def marker(name):
    """A block marker alone in its own paragraph (small and grey, as a designer would leave it)."""
    return ('<w:p><w:pPr><w:spacing w:after="0"/><w:rPr><w:color w:val="A0A0A0"/></w:rPr></w:pPr>'
            f'<w:r><w:rPr><w:color w:val="A0A0A0"/></w:rPr><w:t>{name}</w:t></w:r></w:p>')


def cell(content, width, bold=False, shade=None):
    tcpr = f'<w:tcPr><w:tcW w:w="{width}" w:type="dxa"/>'
    if shade:
        tcpr += f'<w:shd w:val="clear" w:color="auto" w:fill="{shade}"/>'
    tcpr += '</w:tcPr>'
    return f'<w:tc>{tcpr}<w:p><w:pPr><w:spacing w:after="0"/></w:pPr>{run(content, bold)}</w:p></w:tc>'


def row(left, right, bold=False, shade=None):
    return f'<w:tr>{cell(left, 6400, bold, shade)}{cell(right, 2600, bold, shade)}</w:tr>'


borders = ('<w:tblBorders>' + ''.join(
    f'<w:{side} w:val="single" w:sz="4" w:space="0" w:color="808080"/>'
    for side in ('top', 'left', 'bottom', 'right', 'insideH', 'insideV')) + '</w:tblBorders>')

price_table = (
    '<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="9000" w:type="dxa"/>' + borders +
    '</w:tblPr><w:tblGrid><w:gridCol w:w="6400"/><w:gridCol w:w="2600"/></w:tblGrid>' +
    row('Item', 'Price per month', True, 'D9E2F3') +
    # The rows between the two marker rows repeat once per price line of the plan.
    row('${prices}', '') +
    row('${item}', '${price}') +
    row('${/prices}', '') +
    row('Total', '${total}', True) + '</w:tbl>')

bullet = ('<w:p><w:pPr><w:pStyle w:val="ListBullet"/><w:numPr><w:ilvl w:val="0"/>'
          '<w:numId w:val="1"/></w:numPr></w:pPr>' + run('${name}') + '</w:p>')

body = ''.join([
    para('${company_name}', style='Title'),
    para('${customer_name}'),
    para('${customer_address}'),
    para('Offer ${offer_number} \u2014 ${offer_date}', style='Heading1'),
    para('Dear ${customer_name},'),
    # A phrase that stays or goes: both markers in one paragraph, the phrase in bold between them.
    para(run('Thank you for your interest. Here are the plans we discussed') +
         run('${trial}, each ', False) + run('with a free 30-day trial', True) +
         run('${/trial}.')),
    # An optional clause: kept once and filled from the object, or dropped.
    marker('${discount}'),
    para(run('As a returning customer you receive ') + run('${percent}% off', True) +
         run(' every plan ordered before ${until}.')),
    marker('${/discount}'),
    # One section per plan: the heading, the summary, the table and the list are copied per item.
    marker('${offers}'),
    para('${title}', style='Heading2', keep_next=True),
    para('${summary}'),
    price_table,
    para('Included in ${title}:', keep_next=True, space_before=160),
    marker('${features}'),
    bullet,
    marker('${/features}'),
    marker('${/offers}'),
    para('This offer is valid for 30 days. We look forward to hearing from you.'),
    para('Kind regards,'),
    para(run('${sender_name}', True)),
    '<w:sectPr><w:headerReference w:type="default" r:id="rId10"/>'
    '<w:footerReference w:type="default" r:id="rId11"/>'
    '<w:pgSz w:w="11906" w:h="16838"/>'
    '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" '
    'w:footer="708" w:gutter="0"/></w:sectPr>',
])

document = f'{DECL}<w:document {W}><w:body>{body}</w:body></w:document>'
header = (f'{DECL}<w:hdr {W}><w:p><w:pPr><w:pStyle w:val="Header"/><w:jc w:val="right"/></w:pPr>'
          + run('${draft}') + run('DRAFT \u00b7 ', True) + run('${/draft}${company_name} \u00b7 '
                                                            'Offer ${offer_number}') +
          '</w:p></w:hdr>')
footer = (f'{DECL}<w:ftr {W}><w:p><w:pPr><w:pStyle w:val="Footer"/><w:jc w:val="center"/></w:pPr>'
          + run('${company_name} \u00b7 ${company_email}') + '</w:p></w:ftr>')


def style(kind, sid, name, extra='', default=False):
    d = ' w:default="1"' if default else ''
    return f'<w:style w:type="{kind}"{d} w:styleId="{sid}"><w:name w:val="{name}"/>{extra}</w:style>'


styles = (f'{DECL}<w:styles {W}><w:docDefaults><w:rPrDefault><w:rPr>'
          '<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/><w:sz w:val="22"/>'
          '</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120"/></w:pPr>'
          '</w:pPrDefault></w:docDefaults>' +
          style('paragraph', 'Normal', 'Normal', default=True) +
          style('paragraph', 'Title', 'Title', '<w:basedOn w:val="Normal"/><w:rPr><w:b/>'
                '<w:sz w:val="40"/><w:color w:val="1F3864"/></w:rPr>') +
          style('paragraph', 'Heading1', 'heading 1', '<w:basedOn w:val="Normal"/><w:pPr>'
                '<w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/></w:rPr>') +
          style('paragraph', 'Heading2', 'heading 2', '<w:basedOn w:val="Normal"/><w:pPr>'
                '<w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="24"/>'
                '<w:color w:val="1F3864"/></w:rPr>') +
          style('paragraph', 'ListBullet', 'List Bullet', '<w:basedOn w:val="Normal"/>') +
          style('paragraph', 'Header', 'header', '<w:basedOn w:val="Normal"/>') +
          style('paragraph', 'Footer', 'footer', '<w:basedOn w:val="Normal"/><w:rPr>'
                '<w:sz w:val="18"/></w:rPr>') +
          style('character', 'DefaultParagraphFont', 'Default Paragraph Font', default=True) +
          style('table', 'TableNormal', 'Normal Table', default=True) +
          style('table', 'TableGrid', 'Table Grid', '<w:basedOn w:val="TableNormal"/>') +
          style('numbering', 'NoList', 'No List', default=True) + '</w:styles>')

levels = ''.join(
    f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="bullet"/>'
    f'<w:lvlText w:val="{sym}"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{720 * (i + 1)}" '
    'w:hanging="360"/></w:pPr></w:lvl>'
    for i, sym in enumerate(['\u2022', '\u25e6', '\u25aa']))
numbering = (f'{DECL}<w:numbering {W}><w:abstractNum w:abstractNumId="0">{levels}</w:abstractNum>'
             '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')

main_type = 'application/vnd.openxmlformats-officedocument.wordprocessingml'
content_types = (
    f'{DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    f'<Override PartName="/word/document.xml" ContentType="{main_type}.document.main+xml"/>'
    f'<Override PartName="/word/styles.xml" ContentType="{main_type}.styles+xml"/>'
    f'<Override PartName="/word/numbering.xml" ContentType="{main_type}.numbering+xml"/>'
    f'<Override PartName="/word/header1.xml" ContentType="{main_type}.header+xml"/>'
    f'<Override PartName="/word/footer1.xml" ContentType="{main_type}.footer+xml"/>'
    '<Override PartName="/docProps/core.xml" '
    'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '</Types>')
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
package_rels = (
    f'{DECL}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="word/document.xml"/>'
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/'
    'metadata/core-properties" Target="docProps/core.xml"/></Relationships>')
document_rels = (
    f'{DECL}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}/styles" Target="styles.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}/numbering" Target="numbering.xml"/>'
    f'<Relationship Id="rId10" Type="{REL}/header" Target="header1.xml"/>'
    f'<Relationship Id="rId11" Type="{REL}/footer" Target="footer1.xml"/></Relationships>')
core = (f'{DECL}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
        'metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:title>Offer</dc:title><dc:creator>morvane example</dc:creator></cp:coreProperties>')

parts = [
    ('[Content_Types].xml', content_types), ('_rels/.rels', package_rels),
    ('docProps/core.xml', core), ('word/document.xml', document),
    ('word/_rels/document.xml.rels', document_rels), ('word/styles.xml', styles),
    ('word/numbering.xml', numbering), ('word/header1.xml', header), ('word/footer1.xml', footer),
]
out = Path(__file__).with_name('offer.docx')
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
    for name, text in parts:
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, text.encode('utf-8'))
print(f'wrote {out}')
