// The text writer the XML nodes serialise into: it collects the whole document in memory and hands it to the
// target stream as UTF-8 in one flush, so a failed serialisation never reaches the stream.
#pragma once

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Strings.h"

#include <string>
#include <string_view>

namespace velmora {

class TMz_XmlDocument;

class TMz_StreamWriter {
public:
    // The stream is not owned. With `beautify` the output gets CR LF line ends and TAB indentation.
    TMz_StreamWriter(sys::TStream *stream, bool beautify);

    bool beautified() const noexcept { return fBeautified; }

    // The text collected so far.
    const std::string &ToString() const noexcept { return fText; }
    // Hands the collected text over; nothing more is written afterwards.
    std::string take() noexcept { return std::move(fText); }

    // Appends the current indentation first when `indent` is set and the writer beautifies.
    void write(std::string_view text, bool indent = false);
    void crlf();
    void indent();
    void outdent();
    // Writes everything collected so far from the stream's position 0 on, without truncating the stream;
    // the text stays collected, so a second flush writes it again.
    void flush();

private:
    void append(std::string_view text) { fText.append(text); }

    bool fBeautified;
    std::string fText;
    std::string fIndent;
    sys::TStream *fStream;
};

// A failure to serialise a tree; the message ends with the document's file name and position 0.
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
