/*
 * Declares each document kind of the signature configuration database as a constant table: its
 * form, key item, items and child kinds. It also answers lookups over these tables. The shared
 * signature items come from SignatureItems and are appended by Join to the configuration and
 * sub-signature lists. Child kinds are reached from their parents through ChildDef pointers and
 * appear in kAll but not in kTop. Lookups by form and by item name are linear and ignore ASCII
 * case.
 */
#include "tools/admin/schema.h"

#include "tools/admin/text_util.h"

namespace zoza::admin {
namespace {

using K = ItemKind;

// Items shared by configurations and sub-signatures: how and what they insert.
std::vector<ItemDef> SignatureItems() {
  // Returned by value, so each kind that appends it gets its own copy. EmailSigMime and
  // EmailSigText are kRichText, so any kind joining this list has HasRichTextItems true.
  return {
      {"EmailInsertType", K::kText},
      {"InsertAsHeader", K::kText},
      {"InsertAsFooter", K::kText},
      {"ModifierName", K::kText},
      {"UseHTMLFile", K::kText},
      {"UsePlainTextFile", K::kText},
      {"HasRelated", K::kText},
      {"HasMixed", K::kText},
      {"SignatureCharset", K::kText},
      {"SignatureEncoding", K::kText},
      {"EmailSigHTMLFile", K::kTextFile},
      {"EmailSigPlainTextFile", K::kTextFile},
      {"EmailSigMimeCopy", K::kHtmlMime},
      {"EmailSigMimeText", K::kHtmlMime},
      {"EmailSigMimePlain", K::kPlainMime},
      {"EmailSigMime", K::kRichText},
      {"EmailSigText", K::kRichText},
  };
}

// Takes a by value and appends b, so a kind's own items come before the shared signature items.
std::vector<ItemDef> Join(std::vector<ItemDef> a, const std::vector<ItemDef>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Item initializers read as {name, kind, required, formula}. SubSigName, LinkNumber and SubSigType
// are required, and SubSigFormula is an optional formula checked by compiling. A sub-signature is
// a child of a configuration and may carry attachments.
const KindDef kSubSignature{
    .yaml_key = "subSignatures",
    .label = "sub-signature",
    .form = "SubSignature",
    .key_item = "SubSigName",
    .is_child = true,
    .has_attachments = true,
    .items = Join(
        {
            {"SubSigName", K::kText, true},
            {"LinkNumber", K::kNumber, true},
            {"SubSigDescription", K::kText},
            {"SubSigType", K::kText, true},
            {"SubSigLinkGroup", K::kText},
            {"SubSigAddressBookGroup", K::kText},
            {"SubSigFormula", K::kText, false, true},
            {"SubSigRuleSelection", K::kText},
        },
        SignatureItems()),
};

// Keys on SubSigName like a sub-signature, but holds only the two required identifying items and
// no attachments.
const KindDef kSubSignatureLink{
    .yaml_key = "links",
    .label = "link",
    .form = "SubSignatureLink",
    .key_item = "SubSigName",
    .is_child = true,
    .items = {{"SubSigName", K::kText, true}, {"LinkNumber", K::kNumber, true}},
};

// The only kind whose key is a number. Its yaml_key "rules" is also kRule's top-level key; this
// kind appears only as the child of kMailModifier.
const KindDef kModifierItem{
    .yaml_key = "rules",
    .label = "modifier rule",
    .form = "MailModifierItem",
    .key_item = "LinkNumber",
    .key_is_number = true,
    .is_child = true,
    .items =
        {
            {"LinkNumber", K::kNumber, true},
            {"MailModifierItemDescription", K::kText},
            {"MailModifierItemType", K::kText},
            {"MailModifierItemTypeField", K::kNumber},
            {"MailModifierItemOtherField", K::kText},
            {"MailModifierItemRegExp", K::kTextList},
            {"MailModifierItemReplaceText", K::kText},
            {"MailModifierItemViewName", K::kText},
            {"MailModifierItemFieldName", K::kText},
        },
};

// The only kind with runtime_items. The CRC check items the server writes on these documents are
// kept by imports and left out of exports. FilterFormula is an optional formula.
const KindDef kServer{
    .yaml_key = "servers",
    .label = "server",
    .form = "ServerConfig",
    .key_item = "ServerName",
    .items =
        {
            {"ServerName", K::kText, true},
            {"Description", K::kText},
            {"UseServerAccess", K::kText},
            {"RestrictUserCache", K::kText},
            {"AllowExternalUsers", K::kText},
            {"FilterFormula", K::kText, false, true},
            {"CacheGroupsAndUsers", K::kText},
            {"RefreshCacheInterval", K::kNumber},
            {"UserGroupRefreshCacheInterval", K::kNumber},
            {"TimeStampEmails", K::kText},
        },
    .runtime_items = {"CRCCheck", "CRCCheckDate", "CRCCheck_CommandLookup",
                      "CRCCheck_EmailSigWithLinks", "CRCCheck_LinkGroups",
                      "CRCCheck_MailModifierWithLinks", "CRCCheck_SubSignature", "CRCCheck_LDAP",
                      "CRCCheck_ServerConfig"},
};

// Holds its own items followed by the shared signature items. Its two child kinds, sub-signatures
// and links, sit under their own yaml keys.
const KindDef kConfiguration{
    .yaml_key = "configurations",
    .label = "configuration",
    .form = "EmailSignature",
    .key_item = "ConfigName",
    .has_attachments = true,
    .items = Join(
        {
            {"ConfigName", K::kText, true},
            {"Description", K::kText},
            {"SignatureName", K::kText},
            {"SignatureType", K::kText, true},
            {"GroupName", K::kText},
            {"GroupDescription", K::kText},
            {"RuleSelection", K::kText},
            {"SortNumber", K::kNumber},
            {"ExclusionGroup", K::kText},
            {"ConfigurationType", K::kText},
            {"UnsignFlag", K::kText},
            {"UseEmailCharset", K::kText},
            {"ConvertTextToRT", K::kText},
            {"ConvertPlainToHtml", K::kText},
            // "Field=template": the message fields a message may ask to have filled in.
            {"LookupFieldEvaluate", K::kTextList},
        },
        SignatureItems()),
    .children = {{"subSignatures", &kSubSignature}, {"links", &kSubSignatureLink}},
};

const KindDef kLinkGroup{
    .yaml_key = "linkGroups",
    .label = "link group",
    .form = "LinkGroup",
    .key_item = "LinkGroupName",
    .items = {{"LinkGroupName", K::kText, true},
              {"LinkDescription", K::kText},
              {"LinkGroupMembers", K::kTextList}},
};

// RuleDetails is both required and a formula, so a rule must have it and its text is checked by
// compiling.
const KindDef kRule{
    .yaml_key = "rules",
    .label = "rule",
    .form = "Rule",
    .key_item = "RuleName",
    .items = {{"RuleName", K::kText, true},
              {"RuleDescription", K::kText},
              {"RuleDetails", K::kText, true, true}},
};

const KindDef kMetadata{
    .yaml_key = "metadata",
    .label = "metadata",
    .form = "Metadata",
    .key_item = "MetaName",
    .items = {{"MetaName", K::kText, true},
              {"MetaDescription", K::kText},
              {"MetaList", K::kTextList}},
};

const KindDef kCommand{
    .yaml_key = "commands",
    .label = "command",
    .form = "Command",
    .key_item = "Key",
    .items =
        {
            {"Key", K::kText, true},
            {"Description", K::kText},
            {"Command", K::kText, true},
            {"Type", K::kText},
            {"DBName", K::kText},
            {"ViewName", K::kText},
            {"LookupKeyType", K::kText},
            {"LookupOtherLookup", K::kText},
            {"FieldName", K::kText},
            {"formula", K::kText},
            {"ldapconfig", K::kText},
            {"LDAPSearchStart", K::kText},
            {"LDAPSearchEnd", K::kText},
            {"LDAPAttribute", K::kText},
            {"ExcludeCacheUser", K::kText},
        },
};

// LDAPPassword is the only kSecret item in these tables, stored protected with the server's key
// instead of as plain text.
const KindDef kLdap{
    .yaml_key = "ldap",
    .label = "LDAP configuration",
    .form = "LDAPConfig",
    .key_item = "LDAPKey",
    .items =
        {
            {"LDAPKey", K::kText, true},
            {"LDAPDescription", K::kText},
            {"LDAPServer", K::kText},
            {"LDAPPort", K::kNumber},
            {"LDAPUser", K::kText},
            {"LDAPPassword", K::kSecret},
            {"LDAPBase", K::kText},
            {"LDAPSecurity", K::kText},
            {"LDAPCACertFile", K::kText},
        },
};

const KindDef kMailModifier{
    .yaml_key = "mailModifiers",
    .label = "mail modifier",
    .form = "MailModifier",
    .key_item = "MailModifierName",
    .items = {{"MailModifierName", K::kText, true}, {"MailModifierDescription", K::kText}},
    .children = {{"rules", &kModifierItem}},
};

// Uses ConfigName as its key like kConfiguration; the two are told apart by their forms.
const KindDef kUserConfig{
    .yaml_key = "userConfigurations",
    .label = "user configuration",
    .form = "UserConfig",
    .key_item = "ConfigName",
    .items =
        {
            {"ConfigName", K::kText, true},
            {"Description", K::kText},
            {"GroupName", K::kText, true},
            {"UserSignature", K::kText},
            {"LocalSignatureType", K::kText},
            {"85Templates", K::kTextList},
            {"TestMode", K::kText},
            {"BBInstall", K::kText},
            {"Post85Notification", K::kText},
            {"RichTextDWA852", K::kText},
            {"UserCanChangeGroup", K::kText},
            {"ReportEmail", K::kText},
            {"ReportEmailZero", K::kText},
            {"InstallationFromField", K::kText},
            {"InstallServer", K::kText},
            {"Pre85InstallationSubject", K::kText},
            {"Pre85InstallationMessage", K::kText},
            {"InstallMessage", K::kText},
            {"Post85InstallationSubject", K::kText},
            {"Post85InstallationMessage", K::kText},
        },
};

const KindDef kImage{
    .yaml_key = "images",
    .label = "image",
    .form = "Image",
    .key_item = "ImageName",
    .has_attachments = true,
    .items = {{"ImageName", K::kText, true}, {"ImageDescription", K::kText}},
};

// Top-level kinds in the order their keys appear in a file. Child kinds are reachable only through
// children.
const KindDef* const kTop[] = {&kServer,  &kConfiguration, &kLinkGroup,    &kRule,       &kMetadata,
                               &kCommand, &kLdap,          &kMailModifier, &kUserConfig, &kImage};
// The ten top-level kinds plus the three child kinds, so KindByForm finds child documents too.
const KindDef* const kAll[] = {&kServer,    &kConfiguration, &kSubSignature, &kSubSignatureLink,
                               &kLinkGroup, &kRule,          &kMetadata,     &kCommand,
                               &kLdap,      &kMailModifier,  &kModifierItem, &kUserConfig,
                               &kImage};

const ItemDef kProfileItems[] = {{"ErrorRecipients", K::kText}};

}  // namespace

std::span<const KindDef* const> TopLevelKinds() {
  return kTop;
}
std::span<const KindDef* const> AllKinds() {
  return kAll;
}
std::span<const ItemDef> ProfileItems() {
  return kProfileItems;
}

// Returns the first kind whose form matches ignoring case ("emailsignature" finds the
// configuration kind), or null for an unknown form.
const KindDef* KindByForm(std::string_view form) {
  for (const KindDef* k : kAll)
    if (AsciiEqualsNoCase(k->form, form)) return k;
  return nullptr;
}

// Searches only the kind's declared items, not runtime_items. A null result means the name is not
// declared for that kind.
const ItemDef* FindItem(const KindDef& kind, std::string_view name) {
  for (const ItemDef& i : kind.items)
    if (AsciiEqualsNoCase(i.name, name)) return &i;
  return nullptr;
}

// In these tables, true only for the configuration and sub-signature kinds, through the rich-text
// items of SignatureItems.
bool HasRichTextItems(const KindDef& kind) {
  for (const ItemDef& def : kind.items)
    if (def.kind == ItemKind::kRichText) return true;
  return false;
}

}  // namespace zoza::admin
