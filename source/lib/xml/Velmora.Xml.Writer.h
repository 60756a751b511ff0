// The text writer the XML nodes serialise into: it collects the whole document in memory and hands it to the
// target stream as UTF-8 in one flush, so a failed serialisation never reaches the stream.
#pragma once

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Strings.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TMz_XmlDocument;

class TMz_StreamWriter {
public:
    // The stream is not owned. With `beautify` the output gets CR LF line ends and TAB indentation.
    // `fileName`, when given, is the file the text is for: a storing error names it rather than the
    // document's current name, which changes only once that file is written.
    TMz_StreamWriter(sys::TStream *stream, bool beautify, std::string fileName = {});

    bool beautified() const noexcept { return fBeautified; }
    const std::string &fileName() const noexcept { return fFileName; }

    // The text collected so far, in one piece.
    std::string ToString() const;
    // Hands the collected text over; nothing more is written afterwards.
    std::string take();

    // Appends the current indentation first when `indent` is set and the writer beautifies.
    void write(std::string_view text, bool indent = false) {
        if (indent && fBeautified)
            append(fIndent);
        append(text);
    }
    void crlf() { append("\r\n"); }
    void indent();
    void outdent();
    // Writes everything collected so far from the stream's position 0 on, without truncating the stream;
    // the text stays collected, so a second flush writes it again.
    void flush();
    // Writes everything collected so far at the stream's position.
    void writeTo(sys::TStream &stream) const;

private:
    // The text is gathered in blocks of bounded size that are never moved, and joined once at the end:
    // a growing single buffer would copy a large document again at every doubling and, past the size the
    // allocator maps afresh, land each copy in new pages whose first touch costs more than the writing.
    struct TBlock {
        std::unique_ptr<char[]> Data;
        size_t Size = 0;
    };
    void append(std::string_view text) {
        if (text.size() <= static_cast<size_t>(fEnd - fNext)) [[likely]] {
            if (!text.empty()) // an empty text may come without memory, and so may the first block
                std::memcpy(fNext, text.data(), text.size());
            fNext += text.size();
        } else {
            spill(text);
        }
    }
    // Fills the current block and starts the next with the rest.
    void spill(std::string_view text);
    // The length of the text collected so far.
    size_t length() const noexcept;
    // Calls `out` with each collected piece in order.
    template <class Out> void pieces(Out out) const;

    bool fBeautified;
    std::vector<TBlock> fBlocks;
    char *fNext = nullptr;
    char *fEnd = nullptr;
    std::string fIndent;
    sys::TStream *fStream;
    std::string fFileName;
};

// A failure to serialise a tree; the message ends with the file being written (else the document's file
// name) and position 0.
class EMz_XmlStoringError : public sys::Exception {
public:
    EMz_XmlStoringError(const TMz_XmlDocument *document, const TMz_StreamWriter *writer,
                        std::string_view text);
    template <class... Args>
    requires(sizeof...(Args) > 0)
        EMz_XmlStoringError(const TMz_XmlDocument *document, const TMz_StreamWriter *writer,
                            std::string_view format, const Args &...args)
        : EMz_XmlStoringError(document, writer, sys::Format(format, args...)) {}
};

} // namespace velmora
