#!/usr/bin/env python3
"""Writes offer.docx, the example template for replace_blocks, from the hand-written XML below.

An offer letter: an optional discount clause, one section per plan (a heading, a price table whose
rows repeat per price line, a bulleted feature list), an optional phrase in the body and in the
header. Run it again after editing the XML; the archive is deterministic (fixed entry times)."""
from pathlib import Path

from docx_package import DECL, style, write_template

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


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


write_template(Path(__file__).with_name('offer.docx'), W, 'Offer', document, header, footer,
               style('paragraph', 'Heading2', 'heading 2', '<w:basedOn w:val="Normal"/><w:pPr>'
                     '<w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:color w:val="1F3864"/>'
                     '<w:sz w:val="24"/></w:rPr>'))
