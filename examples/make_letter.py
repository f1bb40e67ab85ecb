#!/usr/bin/env python3
"""Writes letter.docx, the example template, from the hand-written XML below.

Run it again after editing the XML; the archive is deterministic (fixed entry times)."""
from pathlib import Path

from docx_package import DECL, write_template

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" '
     'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14"')


def para(text, style=None, bold=False, spacing_after=None):
    ppr = ''
    if style or spacing_after is not None:
        ppr = '<w:pPr>'
        if style:
            ppr += f'<w:pStyle w:val="{style}"/>'
        if spacing_after is not None:
            ppr += f'<w:spacing w:after="{spacing_after}"/>'
        ppr += '</w:pPr>'
    rpr = '<w:rPr><w:b/></w:rPr>' if bold else ''
    return f'<w:p>{ppr}<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def cell(content, width, header=False, shade=None):
    tcpr = f'<w:tcPr><w:tcW w:w="{width}" w:type="dxa"/>'
    if shade:
        tcpr += f'<w:shd w:val="clear" w:color="auto" w:fill="{shade}"/>'
    tcpr += '</w:tcPr>'
    return f'<w:tc>{tcpr}{para(content, bold=header)}</w:tc>'


def checkbox(tag, label):
    return (
        '<w:p><w:sdt><w:sdtPr><w:tag w:val="' + tag + '"/><w14:checkbox>'
        '<w14:checked w14:val="0"/>'
        '<w14:checkedState w14:val="2612" w14:font="MS Gothic"/>'
        '<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/></w14:checkbox></w:sdtPr>'
        '<w:sdtContent><w:r><w:rPr><w:rFonts w:ascii="MS Gothic" w:hAnsi="MS Gothic"/></w:rPr>'
        '<w:t>\u2610</w:t></w:r></w:sdtContent></w:sdt>'
        f'<w:r><w:t xml:space="preserve"> {label}</w:t></w:r></w:p>')


borders = ('<w:tblBorders>' + ''.join(
    f'<w:{side} w:val="single" w:sz="4" w:space="0" w:color="808080"/>'
    for side in ('top', 'left', 'bottom', 'right', 'insideH', 'insideV')) + '</w:tblBorders>')

body = ''.join([
    para('${company_name}', style='Title'),
    para('${company_address}', spacing_after=240),
    para('${customer_name}'),
    para('${customer_address}', spacing_after=240),
    para('Invoice ${invoice_number} \u2014 ${invoice_date}', style='Heading1'),
    para('Dear ${customer_name},'),
    # A placeholder that a word processor split over two runs: the "$" is bold, the rest is not.
    '<w:p><w:r><w:t xml:space="preserve">Thank you for your order. The total of </w:t></w:r>'
    '<w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:proofErr w:type="spellStart"/>'
    '<w:r><w:t>{total}</w:t></w:r><w:proofErr w:type="spellEnd"/>'
    '<w:r><w:t xml:space="preserve"> is due within ${payment_days} days.</w:t></w:r></w:p>',
    '<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="9000" w:type="dxa"/>' + borders +
    '</w:tblPr><w:tblGrid><w:gridCol w:w="5400"/><w:gridCol w:w="1200"/><w:gridCol w:w="2400"/>'
    '</w:tblGrid>'
    '<w:tr>' + cell('Item', 5400, True, 'D9E2F3') + cell('Qty', 1200, True, 'D9E2F3') +
    cell('Price', 2400, True, 'D9E2F3') + '</w:tr>'
    '<w:tr>' + cell('${items.name}', 5400) + cell('${items.quantity}', 1200) +
    cell('${items.price}', 2400) +
    '</w:tr>'
    '<w:tr>' + cell('Total', 5400, True) + cell('', 1200) + cell('${total}', 2400, True) +
    '</w:tr></w:tbl>',
    para('Included in your order:', spacing_after=0),
    '<w:p><w:pPr><w:pStyle w:val="ListBullet"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/>'
    '</w:numPr></w:pPr><w:r><w:t>${included}</w:t></w:r></w:p>',
    checkbox('${paid}', 'Paid in advance'),
    checkbox('${gift_wrap}', 'Gift wrapped'),
    para('${closing_note}'),
    para('Kind regards,', spacing_after=0),
    para('${signature}', spacing_after=0),
    para('${sender_name}', bold=True),
    '<w:sectPr><w:headerReference w:type="default" r:id="rId10"/>'
    '<w:footerReference w:type="default" r:id="rId11"/>'
    '<w:pgSz w:w="11906" w:h="16838"/>'
    '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" '
    'w:footer="708" w:gutter="0"/></w:sectPr>',
])

document = f'{DECL}<w:document {W}><w:body>{body}</w:body></w:document>'
# The letterhead: the logo on the left, the company and invoice number at a right tab.
header = (f'{DECL}<w:hdr {W}><w:p><w:pPr><w:pStyle w:val="Header"/><w:tabs>'
          '<w:tab w:val="right" w:pos="9026"/></w:tabs></w:pPr><w:r><w:t>${logo}</w:t></w:r>'
          '<w:r><w:tab/><w:t>${company_name} \u00b7 Invoice ${invoice_number}</w:t></w:r></w:p>'
          '</w:hdr>')
footer = (f'{DECL}<w:ftr {W}><w:p><w:pPr><w:pStyle w:val="Footer"/><w:jc w:val="center"/></w:pPr>'
          '<w:r><w:t>${company_name} \u00b7 ${company_address} \u00b7 ${company_email}</w:t>'
          '</w:r></w:p></w:ftr>')


write_template(Path(__file__).with_name('letter.docx'), W, 'Invoice', document, header, footer)
