// Every well-formed XML file the machine's packages install (under /usr/share, /usr/lib and /etc), as expat reads
// it through Python, loads here with the same structure: the same elements in the same places, the same
// attributes with the same values once the references this library keeps as they are (&amp;, &#10; ...) and
// the line breaks and tabs expat turns into blanks are taken alike. The dialect refuses a few well-formed
// constructs on purpose, and a file refused for one of them counts as agreeing:
// - a processing instruction other than the declaration and the stylesheet instruction ("xml header
//   expected"), and a second declaration ("xml header already exist");
// - an encoding that is neither UTF-8, UTF-16, ASCII nor an 8-bit code page ("encoding ... is not
//   supported"), which expat reads through Python's codecs;
// - a prefix not declared on its element or above it, which only an external DTD declares, or whose
//   xmlns: declaration comes after an attribute using it in the same tag ("namespace ... not defined");
// - a ">" in text, which XML allows unescaped ("invalid character ">" found").
// Expat is asked for the attributes each tag holds, not those an internal subset adds by default, which this
// library does not read. An attribute the internal subset declares of a type other than CDATA (an NMTOKENS
// list, say) expat also normalises further, dropping blanks at both ends and joining runs of them: the
// harness does the same to this library's value, which keeps the text as written. Two thousand files are read
// twice, so this program runs outside the everyday suite (.ci/run).
#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/sys/Paths.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

using namespace velmora;

namespace {

const char *const ExpatScript = R"py(
import os, sys, xml.parsers.expat
out = open(sys.argv[1], 'w', encoding='utf-8')
suffixes = ('.xml', '.svg', '.xsl', '.xslt', '.xsd', '.rng', '.ui', '.glade', '.policy', '.gir', '.page',
            '.its', '.xhtml', '.xbel', '.xcu', '.metainfo')
def dump(path):
    lines = []
    typed = []
    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True
    parser.specified_attributes = True
    def attlist(element, attribute, kind, default, required):
        if kind != 'CDATA':
            typed.append('T ' + element + ' ' + attribute)
    parser.AttlistDeclHandler = attlist
    def start(name, attributes):
        lines.append('E ' + name)
        for key, value in sorted(zip(attributes[0::2], attributes[1::2])):
            lines.append('A ' + key + ' ' + value.encode('utf-8', 'surrogatepass').hex())
    parser.StartElementHandler = start
    parser.EndElementHandler = lambda name: lines.append('/')
    with open(path, 'rb') as f:
        parser.Parse(f.read(), True)
    return typed + lines
count = 0
for root in sys.argv[2:]:
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if not name.endswith(suffixes) or '\n' in path or os.path.islink(path):
                continue
            try:
                if os.path.getsize(path) > (4 << 20):
                    continue
                lines = dump(path)
            except Exception:
                continue
            out.write('F ' + path + '\n' + ''.join(line + '\n' for line in lines) + '.\n')
            count += 1
print(count)
)py";

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void AppendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An attribute value as an XML processor reports it: line breaks and tabs as blanks (a CR LF pair as one),
// then the predefined entities and character references replaced. False when another entity remains,
// which only a DTD can define.
bool Normalised(std::string_view raw, std::string &value) {
    std::string blanks;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        blanks += raw[i] == '\r' || raw[i] == '\n' || raw[i] == '\t' ? ' ' : raw[i];
    }
    value.clear();
    for (size_t i = 0; i < blanks.size();) {
        if (blanks[i] != '&') {
            value += blanks[i++];
            continue;
        }
        const size_t end = blanks.find(';', i);
        if (end == std::string::npos)
            return false;
        const std::string name = blanks.substr(i + 1, end - i - 1);
        static const std::map<std::string, char> predefined = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        if (const auto found = predefined.find(name); found != predefined.end()) {
            value += found->second;
        } else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            AppendUtf8(value, static_cast<uint32_t>(std::stoul(name.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10)));
        } else {
            return false;
        }
        i = end + 1;
    }
    return true;
}

// What an XML processor further does to the value of an attribute declared of a type other than CDATA: no
// blank at either end, and a run of blanks as one.
std::string Tokenised(const std::string &value) {
    std::string out;
    for (const char c : value) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The attributes the internal subset declares of a type other than CDATA, as "element attribute".
using TTyped = std::set<std::string>;

// The elements under the node, in expat's form: "E name", its attributes sorted by name ("A name hex"),
// its children, "/". An attribute whose value holds an entity only a DTD defines gives "A name ?".
void Dump(const TMz_XmlElement &element, const TTyped &typed, std::vector<std::string> &lines) {
    if (!element.nodes())
        return;
    for (const TMz_XmlNode *child : *element.nodes()) {
        if (child->kind() != mzDefault)
            continue;
        const TMz_XmlElement &e = *child->asElement();
        lines.push_back("E " + e.getQualifiedName());
        std::vector<std::pair<std::string, std::string>> attributes;
        if (e.attributes())
            for (const TMz_XmlNode *a : *e.attributes()) {
                std::string value;
                const bool plain = Normalised(a->getRawValue(), value);
                const std::string name =
                    a->kind() == mzNamespace ? "xmlns:" + std::string(a->name()) : a->getQualifiedName();
                if (typed.count(e.getQualifiedName() + " " + name))
                    value = Tokenised(value);
                attributes.emplace_back(name, plain ? Hex(value) : "?");
            }
        std::sort(attributes.begin(), attributes.end());
        for (const auto &[name, value] : attributes)
            lines.push_back("A " + name + " " + value);
        Dump(e, typed, lines);
        lines.push_back("/");
    }
}

// Expat's lines with the values of the attributes ours could not normalise replaced by "?".
bool SameStructure(const std::vector<std::string> &expat, const std::vector<std::string> &ours) {
    if (expat.size() != ours.size())
        return false;
    for (size_t i = 0; i < expat.size(); ++i) {
        if (expat[i] == ours[i])
            continue;
        const size_t cut = ours[i].rfind(' ');
        if (ours[i].compare(0, 2, "A ") != 0 || ours[i].substr(cut) != " ?" ||
            expat[i].compare(0, cut + 1, ours[i], 0, cut + 1) != 0)
            return false;
    }
    return true;
}

bool RefusedOnPurpose(const std::string &message) {
    return message.rfind("xml header expected", 0) == 0 || message.rfind("xml header already exist", 0) == 0 ||
           (message.rfind("encoding ", 0) == 0 && message.find(" is not supported") != std::string::npos) ||
           message.rfind("invalid character \">\" found", 0) == 0 ||
           (message.rfind("namespace \"", 0) == 0 && message.find("\" not defined for ") != std::string::npos);
}

} // namespace

TEST(XmlExpatAgreementSlow, InstalledFilesLoadAsExpatReadsThem) {
    const std::string folder = sys::TPath::GetTempPath() + "velmora-expat-" + sys::TPath::GetRandomFileName();
    const std::string script = folder + ".py", listing = folder + ".txt";
    std::ofstream(script) << ExpatScript;
    std::string output;
    ASSERT_EQ(velmora::test::Shell("python3 '" + script + "' '" + listing + "' /usr/share /usr/lib /etc", output), 0)
        << output;
    std::remove(script.c_str());
    std::ifstream in(listing);
    std::map<std::string, std::vector<std::string>> expected;
    std::map<std::string, TTyped> typed;
    std::string line, path;
    while (std::getline(in, line)) {
        if (line.rfind("F ", 0) == 0)
            path = line.substr(2);
        else if (line.rfind("T ", 0) == 0)
            typed[path].insert(line.substr(2));
        else if (line != ".")
            expected[path].push_back(line);
        else
            expected.emplace(path, std::vector<std::string>{});
    }
    in.close();
    std::remove(listing.c_str());
    // A Debian system installs well over a thousand such files; far fewer means the walk went wrong.
    ASSERT_GT(expected.size(), 500u) << output;

    size_t refusedOnPurpose = 0;
    std::vector<std::string> faults;
    for (const auto &[file, lines] : expected) {
        TMz_XmlDocument doc;
        try {
            doc.loadFromFile(file);
        } catch (const EMz_XmlParseError &e) {
            if (RefusedOnPurpose(e.what()))
                ++refusedOnPurpose;
            else
                faults.push_back(file + ": " + e.what());
            continue;
        }
        std::vector<std::string> ours;
        if (doc.root() && doc.root()->asElement())
            Dump(*doc.root()->asElement(), typed[file], ours);
        if (!SameStructure(lines, ours)) {
            size_t at = 0;
            while (at < lines.size() && at < ours.size() && SameStructure({lines[at]}, {ours[at]}))
                ++at;
            faults.push_back(file + ": differs at line " + std::to_string(at) + ": expat \"" +
                             (at < lines.size() ? lines[at] : "") + "\", here \"" +
                             (at < ours.size() ? ours[at] : "") + "\"");
        }
    }
    std::string list;
    for (size_t i = 0; i < faults.size() && i < 40; ++i)
        list += faults[i] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << expected.size() << " files disagree ("
                                << refusedOnPurpose << " refused on purpose):\n"
                                << list;
}
