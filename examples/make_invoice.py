#!/usr/bin/env python3
"""Writes batch/invoice.docx, the template of the batch example, from the hand-written XML below.

An invoice filled from one plain object of values per customer: the company's members
(${company.name}) come from a shared values file, the customer's (${customer.name}) from each
record. The item row repeats once per item without markers, a phrase thanks loyal customers, and a
checkbox shows whether the invoice is paid. Run it again after editing the XML; the archive is
deterministic (fixed entry times)."""
from pathlib import Path

from docx_package import DECL, write_template

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" '
     'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14"')


def para(text, style=None, bold=False, spacing_after=None, align=None):
    ppr = ''
    if style or spacing_after is not None or align:
        ppr = '<w:pPr>'
        if style:
            ppr += f'<w:pStyle w:val="{style}"/>'
        if spacing_after is not None:
            ppr += f'<w:spacing w:after="{spacing_after}"/>'
        if align:
            ppr += f'<w:jc w:val="{align}"/>'
        ppr += '</w:pPr>'
    rpr = '<w:rPr><w:b/></w:rPr>' if bold else ''
    return f'<w:p>{ppr}<w:r>{rpr}<w:t xml:space="preserve">{text}</w:t></w:r></w:p>'


def cell(content, width, header=False, shade=None, align=None):
    tcpr = f'<w:tcPr><w:tcW w:w="{width}" w:type="dxa"/>'
    if shade:
        tcpr += f'<w:shd w:val="clear" w:color="auto" w:fill="{shade}"/>'
    tcpr += '</w:tcPr>'
    return f'<w:tc>{tcpr}{para(content, bold=header, spacing_after=0, align=align)}</w:tc>'


borders = ('<w:tblBorders>' + ''.join(
    f'<w:{side} w:val="single" w:sz="4" w:space="0" w:color="808080"/>'
    for side in ('top', 'left', 'bottom', 'right', 'insideH', 'insideV')) + '</w:tblBorders>')

paid = (
    '<w:p><w:sdt><w:sdtPr><w:tag w:val="${paid}"/><w14:checkbox><w14:checked w14:val="0"/>'
    '<w14:checkedState w14:val="2612" w14:font="MS Gothic"/>'
    '<w14:uncheckedState w14:val="2610" w14:font="MS Gothic"/></w14:checkbox></w:sdtPr>'
    '<w:sdtContent><w:r><w:rPr><w:rFonts w:ascii="MS Gothic" w:hAnsi="MS Gothic"/></w:rPr>'
    '<w:t>\u2610</w:t></w:r></w:sdtContent></w:sdt>'
    '<w:r><w:t xml:space="preserve"> Paid</w:t></w:r></w:p>')

body = ''.join([
    para('${customer.name}'),
    # An address with line feeds in its value keeps them as line breaks.
    para('${customer.address}', spacing_after=240),
    para('Invoice ${id} \u2014 ${date}', style='Heading1'),
    para('Dear ${customer.name},'),
    # A phrase that only loyal customers' invoices keep.
    '<w:p><w:r><w:t xml:space="preserve">Thank you for your order.${loyal} As a customer of many '
    'years you receive free delivery.${/loyal}</w:t></w:r></w:p>',
    '<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="9000" w:type="dxa"/>' + borders +
    '</w:tblPr><w:tblGrid><w:gridCol w:w="5400"/><w:gridCol w:w="1200"/><w:gridCol w:w="2400"/>'
    '</w:tblGrid>'
    '<w:tr>' + cell('Item', 5400, True, 'D9E2F3') + cell('Qty', 1200, True, 'D9E2F3') +
    cell('Price', 2400, True, 'D9E2F3') + '</w:tr>'
    # The item row: repeated once per member of "items", no markers needed.
    '<w:tr>' + cell('${items.name}', 5400) + cell('${items.quantity}', 1200, align='right') +
    cell('${items.price}', 2400, align='right') + '</w:tr>'
    '<w:tr>' + cell('Total', 5400, True) + cell('', 1200) +
    cell('${total}', 2400, True, align='right') + '</w:tr></w:tbl>',
    para('Please pay within ${company.payment_days} days to ${company.bank}.'),
    paid,
    para('Kind regards,', spacing_after=0),
    para('${company.sender}', bold=True),
    '<w:sectPr><w:headerReference w:type="default" r:id="rId10"/>'
    '<w:footerReference w:type="default" r:id="rId11"/>'
    '<w:pgSz w:w="11906" w:h="16838"/>'
    '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" '
    'w:footer="708" w:gutter="0"/></w:sectPr>',
])

document = f'{DECL}<w:document {W}><w:body>{body}</w:body></w:document>'
header = (f'{DECL}<w:hdr {W}><w:p><w:pPr><w:pStyle w:val="Header"/><w:tabs>'
          '<w:tab w:val="right" w:pos="9026"/></w:tabs></w:pPr><w:r><w:t>${logo}</w:t></w:r>'
          '<w:r><w:tab/><w:t>${company.name} \u00b7 Invoice ${id}</w:t></w:r></w:p></w:hdr>')
footer = (f'{DECL}<w:ftr {W}><w:p><w:pPr><w:pStyle w:val="Footer"/><w:jc w:val="center"/></w:pPr>'
          '<w:r><w:t>${company.name} \u00b7 ${company.address} \u00b7 ${company.email}</w:t>'
          '</w:r></w:p></w:ftr>')

write_template(Path(__file__).with_name('batch') / 'invoice.docx', W, 'Invoice', document, header,
               footer)
