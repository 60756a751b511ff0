// Parsing and writing a generated 10 MB document with our XML library and with pugixml's DOM, on one
// thread; prints the ratio of CPU times, ours to pugixml's (target: parse <= 2.0). pugixml keeps comments and
// the declaration as nodes, as ours does. Also the time of a load that fails at the end of the document (cut
// 20 bytes short) over that of the valid load: a failure must cost no more than reading.
#include "../support/BenchSupport.h"
#include "lib/xml/Velmora.Xml.Document.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Shader-project-like records of about `megabytes` MB: attributes, short texts, nested elements, CDATA and
// comments.
std::string MakeDocument(size_t megabytes) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<shader id=\"1\">\r\n";
    for (int i = 0; s.size() < megabytes * 1024 * 1024; ++i) {
        const std::string n = std::to_string(i);
        s += "\t<var name=\"v" + n + "\" kind=\"float\" enabled=\"True\" index=\"" + n + "\">\r\n";
        s += "\t\t<p>" + std::to_string(i * 0.25) + "</p>\r\n\t\t<p>caf\xC3\xA9 " + n + "</p>\r\n";
        s += "\t\t<range min=\"0\" max=\"100\" step=\"0.5\" />\r\n";
        if (i % 16 == 0)
            s += "\t\t<!-- group " + n + " -->\r\n\t\t<![CDATA[uniform float v" + n + "; // a < b]]>\r\n";
        s += "\t</var>\r\n";
    }
    return s + "</shader>\r\n";
}

const std::string &Document() {
    static const std::string text = MakeDocument(10);
    return text;
}

const std::string &LargeDocument() {
    static const std::string text = MakeDocument(40);
    return text;
}

void OursParse(benchmark::State &state) {
    for (auto _ : state) {
        TMz_XmlDocument doc;
        doc.loadFromString(Document());
        benchmark::DoNotOptimize(doc.root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

// The document cut short: the parser reads it all and fails at the end, then discards the partial tree.
void OursParseFailed(benchmark::State &state) {
    const std::string cut = Document().substr(0, Document().size() - 20);
    for (auto _ : state) {
        TMz_XmlDocument doc;
        try {
            doc.loadFromString(cut);
            state.SkipWithError("the cut document loaded");
        } catch (const EMz_XmlParseError &) {
        }
        benchmark::DoNotOptimize(doc.root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cut.size()));
}

// The node kinds ours keeps: elements, text, CDATA, comments and the declaration.
constexpr unsigned PugiFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_declaration;

void PugiParse(benchmark::State &state) {
    for (auto _ : state) {
        pugi::xml_document doc;
        const pugi::xml_parse_result result =
            doc.load_buffer(Document().data(), Document().size(), PugiFlags);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}

// The 10 MB document, and one of 40 MB: writing four times the text must take about four times as long.
void OursWrite(benchmark::State &state) {
    TMz_XmlDocument doc;
    doc.loadFromString(state.range(0) == 40 ? LargeDocument() : Document());
    for (auto _ : state) {
        std::string out = doc.saveToString(true);
        benchmark::DoNotOptimize(out.data());
    }
}

struct StringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void *data, size_t size) override { Text.append(static_cast<const char *>(data), size); }
};

void PugiWrite(benchmark::State &state) {
    const std::string &text = state.range(0) == 40 ? LargeDocument() : Document();
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size(), PugiFlags);
    for (auto _ : state) {
        StringWriter out;
        doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(out.Text.data());
    }
}

// Each benchmark's CPU time per iteration, the median of its repetitions.
using RatioReporter = velmora::bench::TRatioReporter;

} // namespace

BENCHMARK(OursParse)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiParse)->Unit(benchmark::kMillisecond);
BENCHMARK(OursParseFailed)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWrite)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiWrite)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    // Freed memory stays in the process and each parser runs once before timing: on a virtual machine a
    // first-touch page fault costs microseconds, and whether the allocator had just returned pages to the
    // system would otherwise decide the ratio more than either parser does.
    // The allocator refuses a mapping threshold above 32 MB (and then keeps its 128 KB default), so the
    // largest accepted one is asked for, and a refusal is reported rather than passed over.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1)
        std::fprintf(stderr, "warning: the allocator kept its own thresholds; the ratio may vary\n");
    // Memory beyond that threshold is mapped afresh for each request unless the heap already holds a free
    // region that large, and a page touched for the first time costs far more here than writing it: which
    // writer would pay for that then depends on what the benchmark before it left free. A large region is
    // taken from the heap (in pieces below the threshold), touched and freed before any timing, so the
    // texts of 40 MB of both writers land in memory the process already has.
    {
        std::vector<std::unique_ptr<char[]>> pieces;
        for (int i = 0; i < 48; ++i) {
            pieces.emplace_back(new char[16 << 20]);
            std::memset(pieces.back().get(), 0, 16 << 20);
        }
    }
    Document(); // built before any timing
    LargeDocument();
    {
        TMz_XmlDocument ours;
        ours.loadFromString(Document());
        pugi::xml_document peer;
        peer.load_buffer(Document().data(), Document().size(), PugiFlags);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nDocument: %zu bytes. Time of ours / time of pugixml (target: parse <= 2.0):\n",
                Document().size());
    for (auto [ours, peer] : {std::pair{"OursParse", "PugiParse"}, std::pair{"OursWrite/10", "PugiWrite/10"}})
        if (reporter.Times.count(ours) && reporter.Times.count(peer))
            std::printf("  %-12s %.2f\n", ours, reporter.Times[ours] / reporter.Times[peer]);
    // Four times the text: about four times the time when writing is linear. A new text of that size lands
    // in fresh pages whose first touch costs either writer, so pugixml's growth is shown beside ours.
    std::printf("Writing %zu bytes / writing %zu bytes (linear: %.2f):\n", LargeDocument().size(),
                Document().size(), static_cast<double>(LargeDocument().size()) / Document().size());
    for (const char *writer : {"OursWrite", "PugiWrite"}) {
        const double large = reporter.Find(std::string(writer) + "/40"),
                     small = reporter.Find(std::string(writer) + "/10");
        if (large > 0 && small > 0)
            std::printf("  %-12s %.2f\n", writer, large / small);
    }
    if (reporter.Times.count("OursParseFailed") && reporter.Times.count("OursParse"))
        std::printf("Failed load / valid load (ours): %.2f\n",
                    reporter.Times["OursParseFailed"] / reporter.Times["OursParse"]);
    benchmark::Shutdown();
    return 0;
}
