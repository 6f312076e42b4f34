#include "settings/settings_text.h"

#include "engine/values/value_serializer.h"
#include "platform/text/utf.h"

namespace {

struct DocumentCheck {
    std::string why;          // empty: the text reads as a settings document
    bool recognised = false;  // the text has the shape of one, whatever is wrong with it
};

// Only a document that is whole is read: its closing </rdf:RDF> tag counts where it is a tag,
// not text inside a CDATA section (a name or description may hold anything, and a file cut off
// inside one would otherwise look whole). Inside it the reader looks for each element by its
// tags: an element left open (its end tag missing) reads as missing, like any absent element,
// and every other element is read as usual.
DocumentCheck CheckDocument(std::u16string_view text) {
    const size_t rdf = text.find(u"<rdf:RDF");
    if (rdf == std::u16string_view::npos && text.find(u"<cgs:") == std::u16string_view::npos)
        return {"it holds no settings document", false};
    if (rdf != std::u16string_view::npos &&
        FindOutsideCData(text, u"</rdf:RDF>", rdf) == std::u16string_view::npos)
        return {"it is incomplete: it ends before its closing </rdf:RDF> tag", true};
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
