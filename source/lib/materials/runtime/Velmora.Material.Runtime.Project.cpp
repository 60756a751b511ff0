// The shader project file (.v3ds): one XML document holding the shader name, the input variables, the
// textures (by file name) and both code texts. Markup characters in names, keys and paths are written as
// entities, and "]]>" inside code is split across two CDATA sections, so any text survives a round trip;
// files without such characters read and write exactly as before.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"

#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <optional>

namespace velmora {

namespace {

constexpr const char *SConvertFailed = "failed to convert variable value ";
constexpr const char *STextureLoadFailed = "failed to load texture: ";
constexpr const char *SNoShaderElement = "not a shader project: the document has no \"shader\" element";

// Project files are read back strictly as UTF-8, and a NUL character or U+FFFF (no character of XML either)
// ends the text being read. What cannot be stored (bytes of another encoding that reached a name or the
// code, those two characters) is saved as U+FFFD, so the file still opens with everything else in it.
bool Storable(char32_t c) {
    return c != 0 && c != 0xFFFF;
}

std::string WellFormed(std::string_view text) {
    if (sys::IsValidUtf8(text) && text.find('\0') == std::string_view::npos &&
        text.find("\xEF\xBF\xBF") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = sys::NextCodePoint(text, pos);
        sys::AppendUtf8(out, Storable(c) ? c : U'\uFFFD');
    }
    return out;
}

// The reader trims element texts of every control character and blank: those at either end are written as
// character references, which nothing trims, so a name, key or path reads back as it was.
bool Blank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string Escape(std::string_view raw) {
    const std::string text = WellFormed(raw);
    std::string out;
    out.reserve(text.size());
    size_t first = 0, last = text.size();
    while (first < text.size() && Blank(text[first]))
        ++first;
    while (last > first && Blank(text[last - 1]))
        --last;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i < first || i >= last) {
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A character reference "&#N;" or "&#xH;" at `i`: its length and code point, or 0 when there is none.
size_t CharacterReference(std::string_view text, size_t i, char32_t &code) {
    if (text.substr(i, 2) != "&#")
        return 0;
    size_t at = i + 2;
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    if (hex)
        ++at;
    const size_t begin = at;
    uint32_t value = 0;
    while (at < text.size() && at - begin < 8) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++at;
    }
    if (at == begin || at >= text.size() || text[at] != ';' || value == 0 || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    code = value;
    return at + 1 - i;
}

// Only the named entities and character references are replaced; any other "&" stays as it stands, so
// files written before escaping existed read as they always did.
std::string Unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            char32_t code = 0;
            if (const size_t length = CharacterReference(text, i, code)) {
                sys::AppendUtf8(out, code);
                i += length;
                continue;
            }
            for (const auto &[entity, c] : entities)
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

TMz_XmlElement *AddElement(TMz_XmlDocument &doc, TMz_XmlElement *parent, std::string_view name) {
    return new TMz_XmlElement(&doc, parent, "", name);
}

void AddValue(TMz_XmlDocument &doc, TMz_XmlElement *parent, std::string_view id, std::string_view text) {
    TMz_XmlElement *p = AddElement(doc, parent, "p");
    p->setAttributeRaw("id", id);
    p->setRawValue(Escape(text));
}

// The code as CDATA sections: a "]]>" inside ends one section after "]]" and starts the next with ">".
void AddCode(TMz_XmlDocument &doc, TMz_XmlElement *parent, const std::string &text) {
    const std::string code = WellFormed(text);
    size_t start = 0;
    for (size_t end = code.find("]]>"); end != std::string::npos; end = code.find("]]>", start)) {
        TMz_XmlElement *section = AddElement(doc, parent, "CDATA");
        section->setKind(mzData);
        section->setRawValue(code.substr(start, end + 2 - start));
        start = end + 2;
    }
    TMz_XmlElement *section = AddElement(doc, parent, "CDATA");
    section->setKind(mzData);
    section->setRawValue(code.substr(start));
}

std::string BoolText(bool value) {
    return value ? "True" : "False";
}

// Child elements of `element` named `name`, in document order.
template <class F> void ForEachChild(const TMz_XmlElement &element, std::string_view name, F f) {
    if (!element.nodes())
        return;
    for (TMz_XmlElement *child : *element.nodes())
        if (child->kind() == mzDefault && child->name() == name)
            f(*child);
}

bool HasChildElements(const TMz_XmlElement &element) {
    if (!element.nodes())
        return false;
    for (TMz_XmlElement *child : *element.nodes())
        if (child->kind() == mzDefault)
            return true;
    return false;
}

// The raw texts of the `p` children by their id; a later duplicate wins.
std::map<std::string, std::string> Values(const TMz_XmlElement &element) {
    std::map<std::string, std::string> values;
    for (TMz_XmlElement *child : *element.nodes())
        if (child->kind() == mzDefault)
            if (const TMz_XmlAttribute *id = child->findAttribute("id"))
                values[Unescape(id->getRawValue())] = Unescape(child->getRawValue());
    return values;
}

// The code of a `vertex` or `pixel` element: its leading CDATA sections joined; plain text gives "".
std::string CodeOf(const TMz_XmlElement &element) {
    std::string code;
    if (!element.nodes())
        return code;
    for (TMz_XmlElement *child : *element.nodes()) {
        if (child->kind() != mzData)
            break;
        code += child->getRawValue();
    }
    return code;
}

// What a project file holds, read completely before the project takes it over.
struct TProjectContent {
    std::optional<std::string> Name;
    TInputVariables Inputs;
    TTextureList Textures;
    std::optional<std::string> VertexCode;
    std::optional<std::string> PixelCode;
    // What the designer is told once the project is taken over: missing or unreadable images, values
    // that did not read as their kind.
    std::vector<std::string> Reports;
};

class TProjectReader {
public:
    explicit TProjectReader(const TMz_XmlDocument &doc) : FDoc(doc) {}

    // Fills Content(); raises on the first fault.
    void Read() {
        const TMz_XmlElement *root = FDoc.root() ? FDoc.root()->asElement() : nullptr;
        bool found = false;
        if (root)
            ForEachChild(*root, "shader", [&](const TMz_XmlElement &shader) {
                found = true;
                ReadShader(shader);
            });
        if (!found)
            throw sys::Exception(SNoShaderElement);
    }
    const TProjectContent &Content() const noexcept { return FContent; }

private:
    void ReadShader(const TMz_XmlElement &shader) {
        const TMz_XmlAttribute *id = shader.findAttribute("id");
        FContent.Name = id ? Unescape(id->getRawValue()) : std::string();
        if (!shader.nodes())
            return;
        for (TMz_XmlElement *child : *shader.nodes()) {
            if (child->kind() != mzDefault)
                continue;
            if (child->name() == "inputs")
                ForEachChild(*child, "var", [this](const TMz_XmlElement &var) { ReadVar(var); });
            else if (child->name() == "textures")
                ForEachChild(*child, "texture", [this](const TMz_XmlElement &t) { ReadTexture(t); });
            else if (child->name() == "code") {
                ForEachChild(*child, "vertex",
                             [this](const TMz_XmlElement &e) { FContent.VertexCode = CodeOf(e); });
                ForEachChild(*child, "pixel",
                             [this](const TMz_XmlElement &e) { FContent.PixelCode = CodeOf(e); });
            }
        }
    }

    [[noreturn]] static void ConvertError(const std::string &name, const std::string &text) {
        throw sys::EConvertError(SConvertFailed + name + " - \"" + text + "\"");
    }

    // An integer field within [low, high]; anything else is the conversion error.
    static int32_t Integer(const std::map<std::string, std::string> &values, const char *id, int32_t fallback,
                           const std::string &name, int32_t low = INT32_MIN, int32_t high = INT32_MAX) {
        const auto it = values.find(id);
        if (it == values.end())
            return fallback;
        int32_t v = 0;
        if (!sys::TryStrToInt(sys::Trim(it->second), v) || v < low || v > high)
            ConvertError(name, it->second);
        return v;
    }

    static bool Boolean(const std::map<std::string, std::string> &values, const std::string &name) {
        const auto it = values.find("enabled");
        bool v = true;
        if (it != values.end() && !sys::TryStrToBool(sys::Trim(it->second), v))
            ConvertError(name, it->second);
        return v;
    }

    void ReadVar(const TMz_XmlElement &element) {
        if (!HasChildElements(element))
            return;
        const auto values = Values(element);
        TInputVariable var = TInputVariable::Create();
        if (const auto it = values.find("name"); it != values.end())
            var.Variable.Name = it->second;
        const std::string name = var.Variable.Name;
        var.Enabled = Boolean(values, name);
        var._Type = static_cast<TInputVariableType>(Integer(values, "type", 0, name, 0, 2));
        var.Variable.Kind = Integer(values, "kind", fmx::shadervariablekind::Float, name, 0,
                                    fmx::shadervariablekind::IntegerArray);
        var.Variable.Index = Integer(values, "index", 0, name);
        var.Variable.Size = Integer(values, "size", 1, name);
        var.Variable.ShaderKind =
            static_cast<fmx::TContextShaderKind>(Integer(values, "shader", 0, name, 0, 1));
        var.Variable.TextureUnit = Integer(values, "texture-unit", 0, name);
        const auto value = values.find("value");
        const std::string text = value == values.end() ? std::string() : value->second;
        switch (var._Type) {
        case TInputVariableType::ivtDefault:
            try {
                var.Value = TVelmoraRuntimeMaterialSource::ValidateContextShaderVariable(
                    var.Variable.Kind, FDoc.StringToValue(text));
            } catch (const sys::Exception &) {
                ConvertError(name, text);
            }
            // The project still opens, with the value the converter gives; the user learns which one.
            if (!TVelmoraRuntimeMaterialSource::ReadsAsKind(var.Variable.Kind, text))
                FContent.Reports.push_back("variable " + name + ": the value \"" + text + "\" is not a " +
                                           RuntimeVariableKindName(var.Variable.Kind) +
                                           " value; it reads as \"" +
                                           TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(
                                               var.Variable.Kind, var.Value) +
                                           "\"");
            break;
        case TInputVariableType::ivtInternal:
            var.Value = sys::TValue();
            break;
        case TInputVariableType::ivtReference:
            // The path is text as it stands: never typed as a number or a Boolean.
            var.Value = sys::TValue(text);
            break;
        }
        FContent.Inputs.AddOrSetValue(name, std::move(var));
    }

    void ReadTexture(const TMz_XmlElement &element) {
        if (!HasChildElements(element))
            return;
        const auto values = Values(element);
        TTextureListEntry entry;
        entry.Create("");
        if (const auto it = values.find("name"); it != values.end())
            entry.Key = it->second;
        entry.Enabled = Boolean(values, entry.Key);
        if (const auto it = values.find("filename"); it != values.end()) {
            entry.Filename = it->second;
            // Only regular files are read as images: a device, pipe or socket named by mistake or on purpose
            // could block the reader or feed it endless data. Such names are reported like missing files.
            // A damaged image, or one of another format, is reported as a missing one is: the project
            // opens, and the entry waits without a picture for the user to point it at another file.
            if (sys::IsRegularFile(entry.Filename)) {
                auto image = std::make_shared<TVelmoraTextureBitmap>();
                try {
                    image->LoadFromFile(entry.Filename);
                    entry.Image = std::move(image);
                } catch (const sys::Exception &e) {
                    FContent.Reports.push_back(STextureLoadFailed + entry.Filename + " - " + e.what());
                }
            } else {
                FContent.Reports.push_back(STextureLoadFailed + entry.Filename);
            }
        }
        const std::string key = entry.Key;
        FContent.Textures.AddOrSetValue(key, std::move(entry));
    }

    const TMz_XmlDocument &FDoc;
    TProjectContent FContent;
};

// Builds the whole document; nothing is written until it is complete.
std::unique_ptr<TMz_XmlDocument> BuildProject(TVelmoraRuntimeMaterialSource &source) {
    auto doc = std::make_unique<TMz_XmlDocument>();
    auto root = std::make_unique<TMz_XmlElement>(doc.get(), nullptr, "", "xml");
    root->setKind(mzDocument);
    root->setAttributeRaw("version", sys::FormatFloat("0.0", 1));
    root->setAttributeRaw("encoding", "UTF-8");
    root->setAttributeRaw("standalone", "yes");
    TMz_XmlElement *shader = AddElement(*doc, root.get(), "shader");
    shader->setAttributeRaw("id", Escape(source.GetShaderName()));

    TMz_XmlElement *inputs = AddElement(*doc, shader, "inputs");
    for (const auto &[key, input] : source.GetInputs()) {
        TMz_XmlElement *var = AddElement(*doc, inputs, "var");
        AddValue(*doc, var, "name", input.Variable.Name);
        AddValue(*doc, var, "enabled", BoolText(input.Enabled));
        AddValue(*doc, var, "type", sys::IntToStr(static_cast<int>(input._Type)));
        if (input._Type == TInputVariableType::ivtDefault)
            AddValue(*doc, var, "value",
                     TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(input.Variable.Kind,
                                                                                      input.Value));
        else if (input._Type == TInputVariableType::ivtReference)
            AddValue(*doc, var, "value", input.Value.ToString());
        AddValue(*doc, var, "kind", sys::IntToStr(input.Variable.Kind));
        AddValue(*doc, var, "index", sys::IntToStr(input.Variable.Index));
        AddValue(*doc, var, "size", sys::IntToStr(input.Variable.Size));
        AddValue(*doc, var, "shader", sys::IntToStr(static_cast<int>(input.Variable.ShaderKind)));
        AddValue(*doc, var, "texture-unit", sys::IntToStr(input.Variable.TextureUnit));
    }

    TMz_XmlElement *textures = AddElement(*doc, shader, "textures");
    for (const auto &[key, entry] : source.GetTextures()) {
        TMz_XmlElement *texture = AddElement(*doc, textures, "texture");
        AddValue(*doc, texture, "name", key);
        AddValue(*doc, texture, "enabled", BoolText(entry.Enabled));
        AddValue(*doc, texture, "filename", entry.Filename);
    }

    TMz_XmlElement *code = AddElement(*doc, shader, "code");
    AddCode(*doc, AddElement(*doc, code, "vertex"), source.VertexShaderCode().Text());
    AddCode(*doc, AddElement(*doc, code, "pixel"), source.PixelShaderCode().Text());
    doc->setRoot(std::move(root));
    return doc;
}

} // namespace

void TVelmoraRuntimeMaterialSource::SaveToStream(sys::TStream &stream) {
    const auto doc = BuildProject(*this);
    stream.SetPosition(0);
    doc->saveToStream(&stream, true);
    // The project replaces what the stream held: a longer earlier content must not remain behind it.
    if (stream.Size() > stream.Position())
        stream.SetSize(stream.Position());
}

void TVelmoraRuntimeMaterialSource::SaveToFile(const std::string &fileName) {
    const std::string target = sys::LinkTarget(fileName);
    // The writers' lock is held from here to the new file's place: another save of the file (a project, a
    // package or an archive, in any process) is refused meanwhile, and so is a file that another writer
    // replaced or changed since this source read or wrote it. A link keeps naming the file, a read-only file
    // is refused.
    const sys::TFileState *seen = FFileSeen && FFileSeen->Target == target ? &FFileSeen->State : nullptr;
    const std::string text = BuildProject(*this)->saveToString(true);
    sys::TFileReplacement replacement(fileName, sys::frLocked, seen);
    replacement.Stream().WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    replacement.Publish();
    // What this source wrote is what its next save is checked against.
    FFileSeen = TProjectFileSeen{target, sys::TFileState::OfHandle(replacement.Handle())};
}

void TVelmoraRuntimeMaterialSource::LoadFromStream(sys::TStream &stream) {
    TMz_XmlDocument doc;
    doc.loadFromStream(stream);
    TakeProject(doc);
}

void TVelmoraRuntimeMaterialSource::LoadFromFile(const std::string &fileName) {
    // Only a regular file holds a project: reading a pipe waits for a writer, a device may never end.
    if (!sys::IsRegularFile(fileName) && (sys::FileExists(fileName) || sys::DirectoryExists(fileName)))
        throw sys::EFOpenError(
            sys::Format(sys::texts::SFOpenError, fileName, std::string(sys::texts::SNotARegularFile)));
    const std::string target = sys::LinkTarget(fileName);
    // Seen before the read: a change while it is read shows at the next save.
    const sys::TFileState seen = sys::TFileState::Of(target);
    TMz_XmlDocument doc;
    doc.loadFromFile(fileName);
    TakeProject(doc);
    FFileSeen = TProjectFileSeen{target, seen};
}

void TVelmoraRuntimeMaterialSource::TakeProject(const TMz_XmlDocument &doc) {
    TProjectReader reader(doc);
    reader.Read();
    const TProjectContent &content = reader.Content();

    TVelmoraRuntimeMaterial &material = RuntimeMaterial();
    material.ForgetInputFailures();
    if (content.Name)
        material.FShaderName = *content.Name;
    material.FInputs.Clear();
    for (const auto &[name, input] : content.Inputs)
        material.FInputs.Add(name, input);
    material.FTextures.Clear();
    for (const auto &[key, entry] : content.Textures)
        material.FTextures.Add(key, entry);
    material.FUncompiled = true;
    if (content.VertexCode)
        FVertexShaderCode.SetText(*content.VertexCode);
    if (content.PixelCode)
        FPixelShaderCode.SetText(*content.PixelCode);
    for (const std::string &report : content.Reports)
        if (OnCompileError)
            OnCompileError(this, report);
}

} // namespace velmora
