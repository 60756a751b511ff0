// Encodes and decodes one document (a million doubles in flat arrays plus a nested model-like tree) with our
// BSON codec, libbson and nlohmann in one run, then prints our time over theirs for each pair. The same
// tree as JSON text, read and written (compact and indented, as model files hold it), against nlohmann too.
// Every benchmark repeats; the ratios are of the medians of the repetitions' CPU times.
#include "../support/BenchSupport.h"
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/formats/v3d/Velmora.JSON.h"
#include "platform/sys/JSONObjectWriter.h"

#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Ten arrays of 100,000 doubles give the million numbers of the document. Every builder and the
// shared fixture run the same Emit, so changing a size here changes the input of all the
// benchmarks together and keeps the pairs comparable.
constexpr int Arrays = 10;
constexpr int DoublesPerArray = 100000;
constexpr int Meshes = 500;

// The document, emitted through any of the builders below: element names are given for object members and
// ignored for array elements.
template <class E> void Emit(E &e) {
    // The root has no name, and neither does a container inside an array. Start and End calls must
    // nest exactly, because two of the builders keep a stack of open containers and write into
    // whichever is on top.
    e.StartObject(nullptr);
    e.String("Type", "Velmora.DefTypes.TModelDef");
    e.StartObject("Data");
    for (int a = 0; a < Arrays; ++a) {
        const std::string name = "Stream" + std::to_string(a);
        e.StartArray(name.c_str());
        // Element i of array a is i * 0.001 + a, so element 2000 of Stream3 is 5.0.
        for (int i = 0; i < DoublesPerArray; ++i)
            e.Double(nullptr, i * 0.001 + a);
        e.EndArray();
    }
    e.EndObject();
    e.StartArray("Meshes");
    for (int m = 0; m < Meshes; ++m) {
        e.StartObject(nullptr);
        e.String("Type", "Velmora.DefTypes.TMeshDef");
        // The temporary string lives until the call returns, so a builder must use or copy the
        // characters before then and may not keep the pointer.
        e.String("Id", ("mesh" + std::to_string(m)).c_str());
        e.String("Transform",
                 "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
                 "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000");
        e.Null("Owner");
        e.StartObject("Material");
        e.String("Id", "mat");
        e.Double("Shininess", 32.0);
        // Even meshes get true and odd ones false, so both values occur in the document.
        e.Bool("TwoSided", m % 2 == 0);
        e.StartArray("Textures");
        e.String(nullptr, "diffuse.png");
        e.String(nullptr, "normal.png");
        e.EndArray();
        e.EndObject();
        // Six numbers that step by 1.5 from -m: mesh 2 gets -2, -0.5, 1, 2.5, 4 and 5.5.
        e.StartArray("Bounds");
        for (int k = 0; k < 6; ++k)
            e.Double(nullptr, k * 1.5 - m);
        e.EndArray();
        e.EndObject();
    }
    e.EndArray();
    e.EndObject();
}

// Passes Emit's calls straight to our token writer. It keeps no state but the reference, so the
// writer must outlive it.
struct OurEmitter {
    velmora::TBsonWriter &w;
    // A null name marks the root or an array element, for which no property name may be written.
    void Name(const char *name) {
        if (name)
            w.WritePropertyName(name);
    }
    // The comma operator fixes the order: the property name goes out before the value it belongs
    // to. The one-line methods below rely on the same order.
    void StartObject(const char *name) { Name(name), w.WriteStartObject(); }
    void EndObject() { w.WriteEndObject(); }
    void StartArray(const char *name) { Name(name), w.WriteStartArray(); }
    void EndArray() { w.WriteEndArray(); }
    void Double(const char *name, double v) { Name(name), w.WriteValue(v); }
    void String(const char *name, const char *v) { Name(name), w.WriteValue(v); }
    void Bool(const char *name, bool v) { Name(name), w.WriteValue(v); }
    void Null(const char *name) { Name(name), w.WriteNull(); }
};

// Builds the document with libbson, where a nested container is a child bson_t opened on its
// parent and closed back into it. The caller reads the finished document from stack[0] and must
// call bson_destroy on it.
struct LibbsonEmitter {
    // One open container; index is the next element's number and is used for arrays alone.
    struct Level {
        bson_t doc;
        bool array;
        uint32_t index;
    };
    std::deque<Level> stack; // stack[0] is the root; a deque, since libbson children point into their parents
    // Room for the largest 32-bit index: 4294967295 has ten digits, plus the terminating zero.
    char keyBuffer[16];
    const char *key = nullptr;
    // Gives the key for the next value in the innermost container. In an array it ignores the name
    // and uses up one index, so it must be called exactly once per element: the first three
    // elements get "0", "1" and "2".
    const char *Key(const char *name) {
        if (stack.back().array) {
            const char *out = nullptr;
            // The result is read through out, not keyBuffer, since libbson returns ready-made
            // strings for small numbers and leaves the buffer untouched.
            bson_uint32_to_string(stack.back().index++, &out, keyBuffer, sizeof keyBuffer);
            return out;
        }
        return name;
    }
    void Open(const char *name, bool array) {
        // The first container becomes the root: it has no parent to be appended to, and its name
        // is ignored.
        if (stack.empty()) {
            // The level is pushed first and its bson_t initialised in place, because an
            // initialised bson_t must not be moved by plain copying.
            stack.push_back({});
            bson_init(&stack.back().doc);
            stack.back().array = array;
            return;
        }
        // The key is taken before the push: Key looks at the top of the stack, which must still be
        // the parent so that the parent's index advances.
        const char *k = Key(name);
        stack.push_back({});
        // After the push the parent is the second from the top, and the new top receives the child
        // that libbson opens.
        auto &parent = stack[stack.size() - 2].doc;
        if (array)
            bson_append_array_begin(&parent, k, -1, &stack.back().doc);
        else
            bson_append_document_begin(&parent, k, -1, &stack.back().doc);
        stack.back().array = array;
    }
    // Ends the innermost container. The flag must match the one given to Open, as it selects the
    // libbson call that finishes the child.
    void Close(bool array) {
        // The root stays on the stack, so that its bytes can still be read after Emit returns.
        if (stack.size() == 1)
            return;
        auto &parent = stack[stack.size() - 2].doc;
        if (array)
            bson_append_array_end(&parent, &stack.back().doc);
        else
            bson_append_document_end(&parent, &stack.back().doc);
        // The child may go only after the end call above, which still reads it to complete the
        // parent.
        stack.pop_back();
    }
    void StartObject(const char *name) { Open(name, false); }
    void EndObject() { Close(false); }
    void StartArray(const char *name) { Open(name, true); }
    void EndArray() { Close(true); }
    // The lengths of -1 tell libbson to measure the zero-terminated key itself; String does the
    // same for its value.
    void Double(const char *name, double v) { bson_append_double(&stack.back().doc, Key(name), -1, v); }
    void String(const char *name, const char *v) {
        bson_append_utf8(&stack.back().doc, Key(name), -1, v, -1);
    }
    void Bool(const char *name, bool v) { bson_append_bool(&stack.back().doc, Key(name), -1, v); }
    void Null(const char *name) { bson_append_null(&stack.back().doc, Key(name), -1); }
};

// Builds the tree directly as nlohmann values, with a stack of pointers to the containers still
// open. The ordered variant keeps members in the order they were added, as in the encoded
// document.
struct NlohmannEmitter {
    using json = nlohmann::ordered_json;
    json root;
    // Adding to an array or object may move its elements, but values are added just to the
    // innermost open container, and none of its children is on the stack then. The pointers
    // therefore stay valid.
    std::vector<json *> stack;
    // Stores the value in the innermost open container, or as the root if none is open, and
    // returns a reference to the stored value rather than to the parameter. StartObject and
    // StartArray push the address of that result.
    json &Add(const char *name, json value) {
        if (stack.empty()) {
            root = std::move(value);
            return root;
        }
        json &top = *stack.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return top.back();
        }
        // In an object the name must not be null; a repeated name would replace the earlier value.
        return top[name] = std::move(value);
    }
    void StartObject(const char *name) { stack.push_back(&Add(name, json::object())); }
    void EndObject() { stack.pop_back(); }
    void StartArray(const char *name) { stack.push_back(&Add(name, json::array())); }
    void EndArray() { stack.pop_back(); }
    void Double(const char *name, double v) { Add(name, v); }
    void String(const char *name, const char *v) { Add(name, v); }
    void Bool(const char *name, bool v) { Add(name, v); }
    void Null(const char *name) { Add(name, nullptr); }
};

// The inputs shared by all the benchmarks, built from one run of Emit per library. The BSON bytes
// come from our writer, our tree from reading those bytes back, and the text from that tree, so
// the steps of the constructor depend on their order.
struct Fixture {
    sys::TBytes bytes;
    std::unique_ptr<sys::TJSONValue> tree;
    nlohmann::ordered_json nlohmannTree;
    std::string text; // the tree's compact JSON text
    Fixture() {
        sys::TBytesStream stream;
        {
            // The inner scope ends the writer's life before the bytes are taken from the stream.
            velmora::TBsonWriter writer(stream);
            OurEmitter e{writer};
            Emit(e);
        }
        bytes = stream.Bytes();
        sys::TBytesStream in(bytes);
        velmora::TBsonReader reader(in);
        sys::TJsonObjectWriter builder;
        builder.WriteToken(reader);
        tree = builder.TakeJSON();
        NlohmannEmitter n;
        Emit(n);
        // Emit has closed the root by now, so the builder's stack is empty and no pointer into the
        // moved tree remains.
        nlohmannTree = std::move(n.root);
        text = tree->ToJSON();
    }
};

// Built on the first call and kept until the process ends. main calls it before running the
// benchmarks, so the construction falls in no timed loop.
const Fixture &Data() {
    static const Fixture fixture;
    return fixture;
}

// Both sides of a pair count the size of the same BSON document, so their throughput figures
// compare directly. It is called after the loop, when the iteration count is final.
void SetBytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Data().bytes.size()));
}

void Tokens_Encode_Ours(benchmark::State &state) {
    for (auto _ : state) {
        // A new stream per iteration, so the growth of the output buffer is part of the measured
        // time, as it is for libbson below.
        sys::TBytesStream stream;
        velmora::TBsonWriter writer(stream);
        OurEmitter e{writer};
        Emit(e);
        benchmark::DoNotOptimize(stream.Size());
    }
    SetBytes(state);
}

void Tokens_Encode_Libbson(benchmark::State &state) {
    for (auto _ : state) {
        LibbsonEmitter e;
        Emit(e);
        benchmark::DoNotOptimize(e.stack[0].doc.len);
        // Releases the root's buffer inside the loop; without this each iteration would leak a
        // whole document.
        bson_destroy(&e.stack[0].doc);
    }
    SetBytes(state);
}

void Tokens_Decode_Ours(benchmark::State &state) {
    for (auto _ : state) {
        sys::TBytesStream stream(Data().bytes);
        velmora::TBsonReader reader(stream);
        // The sum and the string lengths make the decoded values count for something, so that the
        // compiler cannot drop the work of reading them.
        double sum = 0;
        size_t strings = 0;
        while (reader.Read()) {
            if (reader.TokenType() == sys::TJsonToken::Float)
                sum += std::get<double>(reader.Value());
            else if (reader.TokenType() == sys::TJsonToken::String)
                strings += std::get<std::string>(reader.Value()).size();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(strings);
    }
    SetBytes(state);
}

// Walks one container and, by recursion, those inside it, adding to the caller's totals. Booleans
// and nulls are stepped over.
void Visit(bson_iter_t &it, double &sum, size_t &strings) {
    while (bson_iter_next(&it)) {
        switch (bson_iter_type(&it)) {
        case BSON_TYPE_DOUBLE:
            sum += bson_iter_double(&it);
            break;
        case BSON_TYPE_UTF8: {
            uint32_t length = 0;
            bson_iter_utf8(&it, &length);
            strings += length;
            break;
        }
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            bson_iter_t child;
            if (bson_iter_recurse(&it, &child))
                Visit(child, sum, strings);
            break;
        }
        default:
            break;
        }
    }
}

void Tokens_Decode_Libbson(benchmark::State &state) {
    const auto &bytes = Data().bytes;
    for (auto _ : state) {
        // Copied first, as our reader copies from its stream.
        sys::TBytes copy(bytes);
        bson_t doc;
        // This wraps the bytes without copying them, so the copy must outlive the document and its
        // iterators. Nothing is allocated, hence no bson_destroy.
        bson_init_static(&doc, copy.data(), copy.size());
        bson_iter_t it;
        double sum = 0;
        size_t strings = 0;
        if (bson_iter_init(&it, &doc))
            Visit(it, sum, strings);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(strings);
    }
    SetBytes(state);
}

void Tree_Encode_Ours(benchmark::State &state) {
    // Fetched once outside the loop, so that just the encoding is timed.
    const auto &tree = Data().tree->As<sys::TJSONObject>();
    for (auto _ : state) {
        sys::TBytesStream stream;
        velmora::TVelmoraBSONWriter writer(stream);
        writer.WriteJsonObject(tree);
        benchmark::DoNotOptimize(stream.Size());
    }
    SetBytes(state);
}

void Tree_Encode_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        // The top level must be an object, as it is here, because nlohmann refuses to encode any
        // other value as BSON.
        auto bytes = nlohmann::ordered_json::to_bson(Data().nlohmannTree);
        benchmark::DoNotOptimize(bytes.size());
    }
    SetBytes(state);
}

// The decode model files are read with: arrays of one kind of number stay packed until asked for.
void Tree_Decode_Ours(benchmark::State &state) {
    for (auto _ : state) {
        // The tree is freed at the end of each iteration, so its destruction is part of the time
        // here and in the nlohmann counterpart.
        auto tree = velmora::BsonToJSON(Data().bytes);
        benchmark::DoNotOptimize(tree.get());
    }
    SetBytes(state);
}

// The same through the token reader and the generic tree builder, as any token stream is made a tree.
void Tree_Decode_Ours_tokens(benchmark::State &state) {
    for (auto _ : state) {
        sys::TBytesStream stream(Data().bytes);
        velmora::TBsonReader reader(stream);
        sys::TJsonObjectWriter builder;
        builder.WriteToken(reader);
        benchmark::DoNotOptimize(builder.JSON());
    }
    SetBytes(state);
}

void Tree_Decode_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        auto tree = nlohmann::ordered_json::from_bson(Data().bytes);
        benchmark::DoNotOptimize(tree.size());
    }
    SetBytes(state);
}

// Every value read back after the decode: numbers element by element through the tree (a packed array's
// elements made as they are asked for), strings by their length.
void ReadEvery(const sys::TJSONValue &value, double &sum, size_t &strings) {
    // The casts are unchecked: each case must name the class that belongs to its kind. Kinds not
    // listed add nothing to the totals.
    switch (value.Kind()) {
    case sys::TJSONKind::Number:
        sum += static_cast<const sys::TJSONNumber &>(value).AsDouble();
        break;
    case sys::TJSONKind::String:
        strings += static_cast<const sys::TJSONString &>(value).Text().size();
        break;
    case sys::TJSONKind::Object:
        for (const auto &pair : static_cast<const sys::TJSONObject &>(value).AllPairs())
            ReadEvery(*pair.Value, sum, strings);
        break;
    case sys::TJSONKind::Array: {
        const auto &array = static_cast<const sys::TJSONArray &>(value);
        for (int i = 0, n = array.Count(); i < n; ++i)
            ReadEvery(array.Items(i), sum, strings);
        break;
    }
    default:
        break;
    }
}

// The nlohmann counterpart must visit the same values for the pair to be fair. Iterating an object
// yields its values without their names, and get_ref measures a string without copying it.
void ReadEvery(const nlohmann::ordered_json &value, double &sum, size_t &strings) {
    if (value.is_number())
        sum += value.get<double>();
    else if (value.is_string())
        strings += value.get_ref<const std::string &>().size();
    else if (value.is_structured())
        for (const auto &item : value)
            ReadEvery(item, sum, strings);
}

// Times decoding and reading together, so work that the decoder puts off until a number is asked
// for is counted too.
void Tree_DecodeRead_Ours(benchmark::State &state) {
    for (auto _ : state) {
        auto tree = velmora::BsonToJSON(Data().bytes);
        double sum = 0;
        size_t strings = 0;
        ReadEvery(*tree, sum, strings);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(strings);
    }
    SetBytes(state);
}

void Tree_DecodeRead_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        auto tree = nlohmann::ordered_json::from_bson(Data().bytes);
        double sum = 0;
        size_t strings = 0;
        ReadEvery(tree, sum, strings);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(strings);
    }
    SetBytes(state);
}

void Text_Read_Ours(benchmark::State &state) {
    for (auto _ : state) {
        auto tree = sys::ParseJSONValue(Data().text, true);
        benchmark::DoNotOptimize(tree.get());
    }
    // Throughput here is over the length of the JSON text, not of the BSON bytes that SetBytes
    // uses.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().text.size()));
}

void Text_Read_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        auto tree = nlohmann::ordered_json::parse(Data().text);
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().text.size()));
}

void Text_Write_Ours(benchmark::State &state) {
    for (auto _ : state) {
        std::string text = Data().tree->ToJSON();
        benchmark::DoNotOptimize(text.data());
    }
}

void Text_Write_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        // With no argument dump writes compact text; the indented benchmark passes 4 for the width
        // of a level.
        std::string text = Data().nlohmannTree.dump();
        benchmark::DoNotOptimize(text.data());
    }
}

void Text_Indent_Ours(benchmark::State &state) {
    const auto &tree = Data().tree->As<sys::TJSONObject>();
    for (auto _ : state) {
        std::string text = velmora::JsonObjectToFormattedString(tree);
        benchmark::DoNotOptimize(text.data());
    }
}

void Text_Indent_Nlohmann(benchmark::State &state) {
    for (auto _ : state) {
        std::string text = Data().nlohmannTree.dump(4);
        benchmark::DoNotOptimize(text.data());
    }
}

// Each pair side by side, every one repeated (five times unless --benchmark_repetitions says otherwise): a
// single run on a loaded machine moves with its neighbours.
BENCHMARK(Tokens_Encode_Ours)->Unit(benchmark::kMillisecond);
// The function names become the benchmark names that main looks up as strings, so a renaming must
// be made in both places or the ratio line disappears.
BENCHMARK(Tokens_Encode_Libbson)->Unit(benchmark::kMillisecond);
BENCHMARK(Tokens_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Tokens_Decode_Libbson)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Encode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Encode_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Decode_Ours_tokens)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_Decode_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_DecodeRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Tree_DecodeRead_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Indent_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Indent_Nlohmann)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    velmora::bench::Initialize(&argc, argv);
    // The bytes all three write are the same document.
    LibbsonEmitter check;
    Emit(check);
    // Lengths are compared first, so memcmp runs only when both buffers hold that many bytes. A
    // mismatch is reported but does not stop the run.
    const bool same =
        check.stack[0].doc.len == Data().bytes.size() &&
        std::memcmp(bson_get_data(&check.stack[0].doc), Data().bytes.data(), Data().bytes.size()) == 0;
    bson_destroy(&check.stack[0].doc);
    std::printf("document: %zu bytes, identical to libbson's: %s\n", Data().bytes.size(),
                same ? "yes" : "NO");
    // As in the XML benchmark: freed memory stays in the process and each tree is built once before timing,
    // so that first-touch page faults, not the decoders, do not decide the object-model ratio.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1)
        std::fprintf(stderr, "warning: the allocator kept its own thresholds; the ratio may vary\n");
    {
        // Runs each decoder once and drops the results at the end of the block, before timing
        // starts.
        sys::TBytesStream stream(Data().bytes);
        velmora::TBsonReader reader(stream);
        sys::TJsonObjectWriter builder;
        builder.WriteToken(reader);
        auto tree = nlohmann::ordered_json::from_bson(Data().bytes);
        auto text = sys::ParseJSONValue(Data().text, true);
        auto peer = nlohmann::ordered_json::parse(Data().text);
    }
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Names are exact: one benchmark's name may begin another's ("Tree_Decode_Ours_tokens").
    const auto ratio = [&](const char *ours, const char *theirs, const char *label) {
        // Accepts the bare name or the name followed by a slash and a suffix: "Tree_Decode_Ours"
        // finds "Tree_Decode_Ours/repeats:5" but not "Tree_Decode_Ours_tokens". A benchmark that
        // did not run gives 0.
        const auto time = [&](const std::string &name) {
            for (const auto &[key, value] : reporter.Times)
                if (key == name || key.rfind(name + "/", 0) == 0)
                    return value;
            return 0.0;
        };
        const double a = time(ours), b = time(theirs);
        // Skips the pair if either time is absent, for instance under a filter, which also avoids
        // dividing by zero. With 12 ms against 10 ms it prints 1.20x; below 1 ours is faster.
        if (a > 0 && b > 0)
            std::printf("%-36s %.2fx\n", label, a / b);
    };
    std::printf(
        "\nour CPU time over theirs, medians of the repetitions (targets: tokens at most 1.5x of libbson, "
        "object model decode, and decode with every value read, at most 1.2x of nlohmann)\n");
    ratio("Tokens_Encode_Ours", "Tokens_Encode_Libbson", "encode, tokens vs libbson:");
    ratio("Tokens_Decode_Ours", "Tokens_Decode_Libbson", "decode, tokens vs libbson:");
    ratio("Tree_Encode_Ours", "Tree_Encode_Nlohmann", "encode, object model vs nlohmann:");
    ratio("Tree_Decode_Ours", "Tree_Decode_Nlohmann", "decode, object model vs nlohmann:");
    // Uses the same nlohmann time as the line above, so the two lines also show how our two
    // decoders compare.
    ratio("Tree_Decode_Ours_tokens", "Tree_Decode_Nlohmann", "decode, token tree builder vs nlohmann:");
    ratio("Tree_DecodeRead_Ours", "Tree_DecodeRead_Nlohmann", "decode + every value vs nlohmann:");
    ratio("Text_Read_Ours", "Text_Read_Nlohmann", "JSON text read vs nlohmann:");
    ratio("Text_Write_Ours", "Text_Write_Nlohmann", "JSON text write vs nlohmann:");
    ratio("Text_Indent_Ours", "Text_Indent_Nlohmann", "JSON text indented vs nlohmann:");
    benchmark::Shutdown();
    return 0;
}
