// Reading a settings document, as a preset is read at start-up: the check for its closing
// </rdf:RDF> tag, every setting of a 40-entry schema, and the ID, Name, Group and Description
// elements. Each document holds the schema's elements after a filler of one shape that makes it
// the size asked for (in KB of text; an 8-bit file of that many bytes, the largest number of
// characters a settings file of that size can hold):
//   EmptyCData  empty "<![CDATA[]]>" sections before the elements
//   Elements    elements of names the schema does not have
//   ListItems   the items of one indexed setting, every one of them read
//   NestedLists the same items inside the elements of every setting, one inside the other, so
//               that each setting reads them all
//   Unclosed    opening tags left open, tags without their ">" and runs of "<"
// Time per MB ("s_per_MB", seconds) should not grow with the size; 16384 KB is the largest file
// the settings reader accepts.
//
//   bench_engine_values --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/values/value_list.h"
#include "engine/values/value_serializer.h"

namespace {

constexpr int kEntries = 40;
constexpr uint64_t kFirstKey = ParamIdOf("stvA");

// The lead text and the number in decimal.
std::u16string Numbered(std::u16string_view lead, int64_t value) {
    std::u16string text(lead);
    AppendInt(text, value);
    return text;
}

CSDKValueList Schema() {
    CSDKValueList schema;
    for (int i = 0; i < kEntries; ++i) {
        CSDKValue entry(kFirstKey + static_cast<uint64_t>(i), u"n", u"c", u"c", -100, 100, 0, 1,
                        100, kKindNumber, kCategoryParameter, 2, -1, Numbered(u"Setting", i), 0);
        entry.values[-1] = i;
        schema.Add(entry);
    }
    return schema;
}

enum Shape { kEmptyCData, kElements, kListItems, kNestedLists, kUnclosed };

void AppendFiller(std::u16string& text, Shape shape, size_t chars) {
    const size_t target = text.size() + chars;
    int64_t i = 1;
    switch (shape) {
        case kEmptyCData:
            while (text.size() < target) text += u"<![CDATA[]]>";
            break;
        case kElements:
            while (text.size() < target) {
                AppendElement(text, kSettingsPrefix, Numbered(u"Other", i), Numbered(u"", i),
                              false);
                ++i;
            }
            break;
        case kListItems:
        case kNestedLists: {
            // One more element of the first setting (of every setting), ahead of the one the
            // writer wrote.
            const int nested = shape == kNestedLists ? kEntries : 1;
            for (int k = nested - 1; k >= 0; --k)
                AppendOpenTag(text, kSettingsPrefix, ValueElementName(kFirstKey + k));
            text += u"\r\n<rdf:Seq>\r\n";
            while (text.size() < target) {
                const std::u16string item = Numbered(u"_", i);
                AppendOpenTag(text, u"rdf", item);
                text += Numbered(u"-1,", i % 100);
                AppendCloseTag(text, u"rdf", item);
                text += u"\r\n";
                ++i;
            }
            text += u"</rdf:Seq>\r\n";
            for (int k = 0; k < nested; ++k)
                AppendCloseTag(text, kSettingsPrefix, ValueElementName(kFirstKey + k));
            text += u"\r\n";
            break;
        }
        case kUnclosed:
            while (text.size() < target) {
                AppendOpenTag(text, kSettingsPrefix, Numbered(u"Open", i % 1000));
                text += Numbered(u"<cgs:V_", i);
                text += u"<rdf:_1><<<<<<<<<<<<<<<<";
                ++i;
            }
            break;
    }
}

std::u16string Document(const CSDKValueList& schema, Shape shape, size_t chars) {
    std::u16string text;
    AppendRdfHeader(text);
    AppendDocumentStart(text, kSettingsPrefix, u"http://ns.example/filter/");
    const size_t fixed = text.size();
    std::u16string values;
    AppendElement(values, kSettingsPrefix, u"ID", u"5", false);
    AppendElement(values, kSettingsPrefix, u"Name", u"Soft", true);
    AppendElement(values, kSettingsPrefix, u"Group", u"Portraits", true);
    AppendElement(values, kSettingsPrefix, u"Description", u"", true);
    schema.WriteValues(values);
    const std::u16string end = u"</rdf:Document>\r\n</rdf:RDF>";
    const size_t used = fixed + values.size() + end.size();
    AppendFiller(text, shape, chars > used ? chars - used : 0);
    text += values;
    text += end;
    return text;
}

void ReadDocument(benchmark::State& state, Shape shape) {
    const CSDKValueList schema = Schema();
    const std::u16string text = Document(schema, shape, static_cast<size_t>(state.range(0)) * 1024);
    // The document must read whole: every setting of the schema, and the name.
    {
        CSDKValueDataList data;
        std::u16string name;
        if (!data.ReadValues(text, &schema) || data.size() != kEntries ||
            !ReadElement(name, text, kSettingsPrefix, u"Name") || name != u"Soft") {
            state.SkipWithError("the document does not read");
            return;
        }
    }
    for (auto _ : state) {
        const size_t rdf = text.find(u"<rdf:RDF");
        const bool whole = FindOutsideCData(text, u"</rdf:RDF>", rdf) != std::u16string_view::npos;
        CSDKValueDataList data;
        data.ReadValues(text, &schema);
        std::u16string id, name, group, description;
        ReadElement(id, text, kSettingsPrefix, u"ID");
        ReadElement(name, text, kSettingsPrefix, u"Name");
        ReadElement(group, text, kSettingsPrefix, u"Group");
        ReadElement(description, text, kSettingsPrefix, u"Description");
        benchmark::DoNotOptimize(whole);
        benchmark::DoNotOptimize(data);
    }
    const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.counters["s_per_MB"] = benchmark::Counter(
        megabytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int kb : {64, 256, 776, 1024, 4096, 16384}) b->Arg(kb);
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(ReadDocument, EmptyCData, kEmptyCData)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadDocument, Elements, kElements)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadDocument, ListItems, kListItems)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadDocument, NestedLists, kNestedLists)->Apply(Sizes);
BENCHMARK_CAPTURE(ReadDocument, Unclosed, kUnclosed)->Apply(Sizes);

BENCHMARK_MAIN();
