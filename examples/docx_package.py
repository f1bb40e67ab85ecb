"""What the example templates share: their styles, bullet numbering and package parts, and the
deterministic archive (fixed entry times) they are written as."""
import zipfile

DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
MAIN_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PACKAGE_RELS = 'http://schemas.openxmlformats.org/package/2006/relationships'


def style(kind, sid, name, extra='', default=False):
    d = ' w:default="1"' if default else ''
    return f'<w:style w:type="{kind}"{d} w:styleId="{sid}"><w:name w:val="{name}"/>{extra}</w:style>'


def styles_part(namespaces, extra_styles=''):
    """The styles part; `extra_styles` stand after the first heading's style."""
    return (f'{DECL}<w:styles {namespaces}><w:docDefaults><w:rPrDefault><w:rPr>'
            '<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri"/><w:sz w:val="22"/>'
            '</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="120"/></w:pPr>'
            '</w:pPrDefault></w:docDefaults>' +
            style('paragraph', 'Normal', 'Normal', default=True) +
            style('paragraph', 'Title', 'Title', '<w:basedOn w:val="Normal"/><w:rPr><w:b/>'
                  '<w:color w:val="1F3864"/><w:sz w:val="40"/></w:rPr>') +
            style('paragraph', 'Heading1', 'heading 1', '<w:basedOn w:val="Normal"/><w:pPr>'
                  '<w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="28"/></w:rPr>') +
            extra_styles +
            style('paragraph', 'ListBullet', 'List Bullet', '<w:basedOn w:val="Normal"/>') +
            style('paragraph', 'Header', 'header', '<w:basedOn w:val="Normal"/>') +
            style('paragraph', 'Footer', 'footer', '<w:basedOn w:val="Normal"/><w:rPr>'
                  '<w:sz w:val="18"/></w:rPr>') +
            style('character', 'DefaultParagraphFont', 'Default Paragraph Font', default=True) +
            style('table', 'TableNormal', 'Normal Table', default=True) +
            style('table', 'TableGrid', 'Table Grid', '<w:basedOn w:val="TableNormal"/>') +
            style('numbering', 'NoList', 'No List', default=True) + '</w:styles>')


def numbering_part(namespaces):
    """Bullets on three levels, as numbering 1."""
    levels = ''.join(
        f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="bullet"/>'
        f'<w:lvlText w:val="{sym}"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="{720 * (i + 1)}" '
        'w:hanging="360"/></w:pPr></w:lvl>'
        for i, sym in enumerate(['\u2022', '\u25e6', '\u25aa']))
    return (f'{DECL}<w:numbering {namespaces}><w:abstractNum w:abstractNumId="0">{levels}'
            '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')


CONTENT_TYPES = (
    f'{DECL}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}.document.main+xml"/>'
    f'<Override PartName="/word/styles.xml" ContentType="{MAIN_TYPE}.styles+xml"/>'
    f'<Override PartName="/word/numbering.xml" ContentType="{MAIN_TYPE}.numbering+xml"/>'
    f'<Override PartName="/word/header1.xml" ContentType="{MAIN_TYPE}.header+xml"/>'
    f'<Override PartName="/word/footer1.xml" ContentType="{MAIN_TYPE}.footer+xml"/>'
    '<Override PartName="/docProps/core.xml" '
    'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '</Types>')
PACKAGE_RELATIONSHIPS = (
    f'{DECL}<Relationships xmlns="{PACKAGE_RELS}">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="word/document.xml"/>'
    f'<Relationship Id="rId2" Type="{PACKAGE_RELS}/'
    'metadata/core-properties" Target="docProps/core.xml"/></Relationships>')
DOCUMENT_RELATIONSHIPS = (
    f'{DECL}<Relationships xmlns="{PACKAGE_RELS}">'
    f'<Relationship Id="rId1" Type="{REL}/styles" Target="styles.xml"/>'
    f'<Relationship Id="rId2" Type="{REL}/numbering" Target="numbering.xml"/>'
    f'<Relationship Id="rId10" Type="{REL}/header" Target="header1.xml"/>'
    f'<Relationship Id="rId11" Type="{REL}/footer" Target="footer1.xml"/></Relationships>')


def core_part(title):
    return (f'{DECL}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
            'metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
            f'<dc:title>{title}</dc:title><dc:creator>morvane example</dc:creator>'
            '</cp:coreProperties>')


def write_template(out, namespaces, title, document, header, footer, extra_styles=''):
    """Writes the template `out` with its document, header (rId10) and footer (rId11)."""
    parts = [
        ('[Content_Types].xml', CONTENT_TYPES), ('_rels/.rels', PACKAGE_RELATIONSHIPS),
        ('docProps/core.xml', core_part(title)), ('word/document.xml', document),
        ('word/_rels/document.xml.rels', DOCUMENT_RELATIONSHIPS),
        ('word/styles.xml', styles_part(namespaces, extra_styles)),
        ('word/numbering.xml', numbering_part(namespaces)), ('word/header1.xml', header),
        ('word/footer1.xml', footer),
    ]
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, text.encode('utf-8'))
    print(f'wrote {out}')
