#include "settings/settings_text.h"

#include <vector>

#include "engine/values/value_serializer.h"
#include "platform/text/utf.h"

namespace {

// The free texts of a document: a name or description may hold anything, so no value is looked
// for inside them.
constexpr std::u16string_view kTextElements[] = {u"Name", u"Group", u"Description",
                                                 u"PresetLocation"};

struct Span {
    size_t begin = 0;
    size_t end = 0;
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// A number followed by the rest: "-?digits" then optionally "_digits" (a mask-colour index).
bool IsKeyNumber(std::u16string_view text) {
    size_t i = 0;
    if (i < text.size() && text[i] == u'-') ++i;
    const size_t digits = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == digits) return false;
    if (i == text.size()) return true;
    if (text[i] != u'_' || ++i == text.size()) return false;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i == text.size();
}

// "V_K" (a single value) or "VM_K" (indexed values).
bool IsValueElement(std::u16string_view name, bool* indexed) {
    if (name.starts_with(u"VM_")) {
        *indexed = true;
        return IsKeyNumber(name.substr(3));
    }
    *indexed = false;
    return name.starts_with(u"V_") && IsKeyNumber(name.substr(2));
}

// The element's tags as the documents are written.
std::u16string OpenTag(std::u16string_view name) {
    std::u16string tag;
    AppendOpenTag(tag, kSettingsPrefix, name);
    return tag;
}

std::u16string CloseTag(std::u16string_view name) {
    std::u16string tag;
    AppendCloseTag(tag, kSettingsPrefix, name);
    return tag;
}

std::string Tag(std::u16string_view name) {
    return platform::Utf16ToUtf8(OpenTag(name));
}

struct DocumentCheck {
    std::string why;          // empty: the text reads as a settings document
    bool recognised = false;  // the text has the shape of one, whatever is wrong with it
};

// The first item <rdf:_N> of an indexed value element that is not closed inside it; empty when
// every item is. What an item holds is not judged: a malformed number reads as 0 or as its
// leading digits, and an item without a comma is skipped.
std::string WhyItemsIncomplete(std::u16string_view name, std::u16string_view content) {
    constexpr std::u16string_view kItem = u"<rdf:_";
    for (size_t pos = content.find(kItem); pos != std::u16string_view::npos;
         pos = content.find(kItem, pos + 1)) {
        size_t i = pos + kItem.size();
        while (i < content.size() && IsDigit(content[i])) ++i;
        if (i == pos + kItem.size() || i >= content.size() || content[i] != u'>') continue;
        const std::u16string_view number =
            content.substr(pos + kItem.size(), i - pos - kItem.size());
        const std::u16string close = u"</rdf:_" + std::u16string(number) + u">";
        const size_t end = content.find(close, i);
        if (end == std::u16string_view::npos)
            return "<rdf:_" + platform::Utf16ToUtf8(number) + "> in " + Tag(name) +
                   " is not closed";
        pos = end;
    }
    return {};
}

DocumentCheck CheckDocument(std::u16string_view text) {
    const size_t rdf = text.find(u"<rdf:RDF");
    if (rdf == std::u16string_view::npos && text.find(u"<cgs:") == std::u16string_view::npos)
        return {"it holds no settings document", false};
    if (rdf != std::u16string_view::npos &&
        text.find(u"</rdf:RDF>", rdf) == std::u16string_view::npos)
        return {"it is incomplete: it ends before its closing </rdf:RDF> tag", true};

    std::vector<Span> texts;
    for (std::u16string_view element : kTextElements) {
        const std::u16string open = OpenTag(element);
        const size_t begin = text.find(open);
        const size_t end = text.find(CloseTag(element));
        if (begin != std::u16string_view::npos && end != std::u16string_view::npos &&
            begin + open.size() <= end)
            texts.push_back({begin + open.size(), end});
    }
    const auto inText = [&texts](size_t pos) {
        for (const Span& span : texts)
            if (pos >= span.begin && pos < span.end) return true;
        return false;
    };

    constexpr std::u16string_view kValue = u"<cgs:V";
    for (size_t pos = text.find(kValue); pos != std::u16string_view::npos;
         pos = text.find(kValue, pos + 1)) {
        if (inText(pos)) continue;
        const size_t nameStart = pos + 5;  // after "<cgs:"
        const size_t gt = text.find(u'>', nameStart);
        if (gt == std::u16string_view::npos) break;
        const std::u16string_view name = text.substr(nameStart, gt - nameStart);
        bool indexed = false;
        if (!IsValueElement(name, &indexed)) continue;
        const size_t end = text.find(CloseTag(name), gt);
        if (end == std::u16string_view::npos) return {Tag(name) + " is not closed", true};
        if (indexed) {
            const std::u16string_view content = text.substr(gt + 1, end - gt - 1);
            if (std::string why = WhyItemsIncomplete(name, content); !why.empty())
                return {std::move(why), true};
        }
        pos = end;
    }
    return {{}, true};
}

std::string FileName(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'/');
    return platform::Utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string WhyNotSettingsDocument(std::u16string_view text) {
    return CheckDocument(text).why;
}

SettingsTextResult ReadSettingsText(const CGenericFile& file, std::u16string& text,
                                    std::string& why) {
    std::string bytes;
    std::string readWhy;
    if (!file.ReadBytes(bytes, &readWhy)) {
        if (readWhy.empty()) return SettingsTextResult::kMissing;
        why = std::move(readWhy);
        return SettingsTextResult::kUnreadable;
    }
    if (bytes.empty()) {
        why = "it is empty";
        return SettingsTextResult::kUnreadable;
    }
    std::u16string wide = TextFromUtf16Bytes(bytes);
    DocumentCheck asWide = CheckDocument(wide);
    if (asWide.why.empty()) {
        text = std::move(wide);
        return SettingsTextResult::kRead;
    }
    std::u16string narrow = TextFrom8BitBytes(bytes);
    DocumentCheck asNarrow = CheckDocument(narrow);
    if (asNarrow.why.empty()) {
        text = std::move(narrow);
        return SettingsTextResult::kRead;
    }
    // The reading that recognised a settings document says best what is wrong with it.
    why = !asWide.recognised && asNarrow.recognised ? asNarrow.why : asWide.why;
    return SettingsTextResult::kUnreadable;
}

SettingsTextResult ReadSettingsFile(CGenericFile& file, SettingsFileKind kind, bool moveAside,
                                    std::u16string& text, SettingsFileProblem* problem) {
    std::string why;
    const SettingsTextResult result = ReadSettingsText(file, text, why);
    if (result != SettingsTextResult::kUnreadable) return result;
    SettingsFileProblem found{kind, file.GetPath(), std::move(why), {}, {}};
    if (moveAside) found.keptAs = file.MoveAside(&found.whyNotMoved);
    if (problem) *problem = std::move(found);
    return result;
}

std::string WhyNotWriteOver(const CGenericFile& file) {
    std::u16string text;
    std::string why;
    return ReadSettingsText(file, text, why) == SettingsTextResult::kUnreadable ? why
                                                                                : std::string();
}

std::string DescribeSettingsProblem(const SettingsFileProblem& problem) {
    std::string text = platform::Utf16ToUtf8(problem.path) + ": could not be read: " + problem.why;
    if (problem.kind == SettingsFileKind::kPreset)
        return text + "; the preset is left out and its file stays as it is";
    if (!problem.keptAs.empty()) {
        text += "; its bytes were kept beside it as " + FileName(problem.keptAs);
    } else if (!problem.whyNotMoved.empty()) {
        text += "; it could not be moved aside (" + problem.whyNotMoved +
                "), so it stays as it is and is not written over";
    } else {
        return text;  // only read, not to be moved
    }
    return text + (problem.kind == SettingsFileKind::kPreferences
                       ? ", and the preferences start from their defaults"
                       : ", and the last-used settings start from their defaults");
}
