/*
 * Turns on Word's field-refresh flag in the document's settings part. set_update_fields looks the
 * part up by its relationship type. When there is none, it adds a settings part that holds only
 * the flag, together with its content type and relationship, and returns. Otherwise it lends the
 * part's text, sets w:val to true on a flag element that is already there or inserts the element
 * into the root, and stores the text back, which logs "Add content: ".
 */
#include "package/settings.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "package/document_parts.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view SETTINGS_PART = "word/settings.xml";
constexpr std::string_view SETTINGS_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
// The one element written in every case: it is the only child of a new settings part, or it is
// inserted into or updated in an existing root.
constexpr std::string_view UPDATE_FIELDS = "<w:updateFields w:val=\"true\"/>";

// The settings that follow the flag in the order the format gives them; those of other prefixes
// (math, schema library, later versions' additions) follow it too.
const std::vector<std::string_view> AFTER_UPDATE_FIELDS = {"w:hdrShapeDefaults",
                                                           "w:footnotePr",
                                                           "w:endnotePr",
                                                           "w:compat",
                                                           "w:docVars",
                                                           "w:rsids",
                                                           "w:attachedSchema",
                                                           "w:themeFontLang",
                                                           "w:clrSchemeMapping",
                                                           "w:doNotIncludeSubdocsInStats",
                                                           "w:doNotAutoCompressPictures",
                                                           "w:forceUpgrade",
                                                           "w:captions",
                                                           "w:readModeInkLockDown",
                                                           "w:smartTagType",
                                                           "w:shapeDefaults",
                                                           "w:doNotEmbedSmartTags",
                                                           "w:decimalSymbol",
                                                           "w:listSeparator"};

}  // namespace

void set_update_fields(DocxPackage& package) {
  // The part is found through the relationship type rather than the fixed name, so a settings part
  // stored under another name is the one edited.
  const auto name = document_part_of_type(package, SETTINGS_RELATIONSHIP_TYPE);
  if (!name) {
    // When there is no settings part, a fresh one is made holding just the flag, so there is
    // nothing to merge and the function returns at once.
    add_document_part(package, SETTINGS_PART,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                      "2006/main\">" +
                          std::string(UPDATE_FIELDS) + "</w:settings>",
                      SETTINGS_CONTENT_TYPE, SETTINGS_RELATIONSHIP_TYPE);
    return;
  }
  auto settings = PartText::take(package, *name);
  // If a name was found but no part is stored under it, the package is left unchanged.
  if (!settings) return;
  constexpr std::string_view FLAG = "/w:settings/w:updateFields";
  // When the query finds the flag element, only its w:val is set to true, so a second element is
  // never added. An absent or empty answer inserts the element instead.
  const auto present = select_attribute_values(settings->text(), FLAG, {});
  if (present && !present->empty()) {
    settings->text() = set_attribute_in_tag(settings->text(), FLAG, "w:val", "true");
  } else {
    // The list of settings that follow the flag tells insert_into_root where the flag belongs
    // among the root's children.
    settings->text() = insert_into_root(settings->text(), UPDATE_FIELDS, AFTER_UPDATE_FIELDS, "w");
  }
  // The lease is never marked unchanged here, so the part's old CRC-32 is dropped and the new text
  // is checksummed when saved.
  settings->store();
}

}  // namespace morvane
