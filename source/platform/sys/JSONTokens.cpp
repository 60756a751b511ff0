// The JSON token reader and writer bases.
#include "platform/sys/JSONTokens.h"

#include "platform/sys/Format.h"

namespace sys {

namespace {

// Keeps the state of a JSON token stream on both sides, reading and writing. A derived reader
// reports each token through the Set methods, which track nesting, depth and state before storing
// the token and its value. The writer passes each token through AutoComplete, which rejects
// misplaced tokens and emits the separators due before it, while the text itself comes from
// overrides. Both sides keep a stack of open containers that decides which state follows a closing
// token. WriteToken joins the two by pulling tokens from a reader and replaying them as writer
// calls.
constexpr const char *TokenNames[] = {
    "None",      "StartObject", "StartArray", "StartConstructor", "PropertyName", "Comment",
    "Raw",       "Integer",     "Float",      "String",           "Boolean",      "Null",
    "Undefined", "EndObject",   "EndArray",   "EndConstructor",   "Date",         "Bytes",
    "Oid",       "RegEx",       "DBRef",      "CodeWScope",       "MinKey",       "MaxKey"};

// Indexed by the numeric value of the writer's TState when AutoComplete builds its message. That
// lookup has no range check, so a new state needs its name here at the same position.
constexpr const char *WriterStateNames[] = {"Start",      "Property", "ObjectStart",      "Object",
                                            "ArrayStart", "Array",    "ConstructorStart", "Constructor",
                                            "Closed",     "Error"};

bool IsStartToken(TJsonToken token) noexcept {
    return token == TJsonToken::StartObject || token == TJsonToken::StartArray ||
           token == TJsonToken::StartConstructor;
}

bool IsEndToken(TJsonToken token) noexcept {
    return token == TJsonToken::EndObject || token == TJsonToken::EndArray ||
           token == TJsonToken::EndConstructor;
}

// Expects one of the three end tokens; whatever is not an object or array end counts as a
// constructor end.
TJsonContainerType ContainerOfEnd(TJsonToken token) noexcept {
    switch (token) {
    case TJsonToken::EndObject:
        return TJsonContainerType::Object;
    case TJsonToken::EndArray:
        return TJsonContainerType::Array;
    default:
        return TJsonContainerType::Constructor;
    }
}

// Inverse of ContainerOfEnd. The writer's stack receives only Object, Array and Constructor, so
// the default branch stands for Constructor.
TJsonToken EndTokenOf(TJsonContainerType type) noexcept {
    switch (type) {
    case TJsonContainerType::Object:
        return TJsonToken::EndObject;
    case TJsonContainerType::Array:
        return TJsonToken::EndArray;
    default:
        return TJsonToken::EndConstructor;
    }
}

const char *ContainerName(TJsonContainerType type) noexcept {
    switch (type) {
    case TJsonContainerType::Object:
        return "Object";
    case TJsonContainerType::Array:
        return "Array";
    case TJsonContainerType::Constructor:
        return "Constructor";
    default:
        return "None";
    }
}

} // namespace

// TokenNames is indexed by the enum value, so its order must follow TJsonToken. A value past the
// end of the table gives "None" instead of reading outside it.
const char *JsonTokenName(TJsonToken token) noexcept {
    const auto index = static_cast<size_t>(token);
    return index < std::size(TokenNames) ? TokenNames[index] : "None";
}

// ---- Reader ----

void TJsonReader::SetToken(TJsonToken token) {
    SetToken(token, std::monostate{});
}

void TJsonReader::SetToken(TJsonToken token, TJsonTokenValue value) {
    // The state step comes first because it can throw; the previous token type and value then stay
    // in place.
    UpdateState(token);
    FTokenType = token;
    FValue = std::move(value);
}

void TJsonReader::SetFloatToken(double value) {
    UpdateState(TJsonToken::Float);
    FTokenType = TJsonToken::Float;
    FValue = value;
}

// Stores an int64_t alternative, the exact type AsInt64 looks for.
void TJsonReader::SetIntegerToken(int64_t value) {
    UpdateState(TJsonToken::Integer);
    FTokenType = TJsonToken::Integer;
    FValue = value;
}

void TJsonReader::SetTextToken(TJsonToken token, std::string_view value) {
    UpdateState(token);
    FTokenType = token;
    // When the last value was also a string, its buffer is reused, which saves an allocation on
    // runs of names and texts.
    if (auto *text = std::get_if<std::string>(&FValue))
        text->assign(value);
    else
        FValue.emplace<std::string>(value);
}

// Checks nesting only: the depth limit, and that a closing token matches the innermost container.
// A start token and its matching end token report the same depth, with the content one deeper. For
// [[1]] the depths are 0, 1, 2, 1, 0. Skip and WriteToken rely on this to find the end of a
// container.
void TJsonReader::UpdateState(TJsonToken token) {
    const auto open = [this](TJsonContainerType type, TState state) {
        // Tested before the push, so exactly JsonMaxReaderDepth containers may be open at once and
        // the next one throws with the stack unchanged.
        if (FStack.size() >= static_cast<size_t>(JsonMaxReaderDepth))
            throw EJsonReaderException(sys::Format("JSON nesting deeper than %d levels", JsonMaxReaderDepth));
        // Taken before the push, so the start token carries the depth of its parent's content.
        FDepth = static_cast<int>(FStack.size());
        FStack.push_back(type);
        FCurrentState = state;
    };
    switch (token) {
    case TJsonToken::StartObject:
        open(TJsonContainerType::Object, TState::ObjectStart);
        break;
    case TJsonToken::StartArray:
        open(TJsonContainerType::Array, TState::ArrayStart);
        break;
    case TJsonToken::StartConstructor:
        open(TJsonContainerType::Constructor, TState::ConstructorStart);
        break;
    case TJsonToken::EndObject:
    case TJsonToken::EndArray:
    case TJsonToken::EndConstructor:
        // ContainerOfEnd never yields None, so a closing token also fails here when Peek reports
        // no open container.
        if (Peek() != ContainerOfEnd(token)) {
            FCurrentState = TState::Error;
            throw EJsonReaderException(sys::Format("JsonToken %s is not valid for closing JsonType %s.",
                                                   JsonTokenName(token), ContainerName(Peek())));
        }
        FStack.pop_back();
        // Taken after the pop, which gives the end token the depth its start token had.
        FDepth = static_cast<int>(FStack.size());
        SetPostValueState();
        break;
    case TJsonToken::PropertyName:
        FDepth = static_cast<int>(FStack.size());
        FCurrentState = TState::Property;
        break;
    // These tokens leave the state alone, so a comment between a name and its value does not count
    // as the value.
    case TJsonToken::Comment:
    case TJsonToken::None:
        FDepth = static_cast<int>(FStack.size());
        break;
    default:
        FDepth = static_cast<int>(FStack.size());
        SetPostValueState();
        break;
    }
}

// A value completed outside any container finishes the document. In [1] the 1 leads to PostValue,
// and the closing bracket, having emptied the stack, to Finished.
void TJsonReader::SetPostValueState() noexcept {
    FCurrentState = FStack.empty() ? TState::Finished : TState::PostValue;
}

// Moves past the current value and stops on its last token, so the caller's next Read gives what
// follows. On the name "a" in {"a":[1,2],"b":3} it reads the array start at depth 1 and stops at
// the array end of depth 1; the next Read gives "b". On a scalar it does not move, and if the
// input ends early the loop stops without an error of its own.
void TJsonReader::Skip() {
    if (FTokenType == TJsonToken::PropertyName)
        Read();
    if (!IsStartToken(FTokenType))
        return;
    const int depth = FDepth;
    while (Read())
        if (IsEndToken(FTokenType) && FDepth == depth)
            break;
}

// Drops the current token and value but leaves FStack and FDepth as they are; Rewind is what
// resets those.
void TJsonReader::Close() {
    FCurrentState = TState::Closed;
    FTokenType = TJsonToken::None;
    FValue = std::monostate{};
}

void TJsonReader::Rewind() {
    FCurrentState = TState::Start;
    FTokenType = TJsonToken::None;
    FValue = std::monostate{};
    FStack.clear();
    FDepth = 0;
}

namespace {

// Requires the exact stored type and converts nothing; any other alternative, including no value,
// throws EInvalidCast. The reference points into the given value and lasts only as long as that
// value is unchanged.
template <class T> const T &ValueAs(const TJsonTokenValue &value) {
    if (const T *p = std::get_if<T>(&value))
        return *p;
    throw EInvalidCast(texts::SInvalidCast);
}

} // namespace

const std::string &TJsonReader::AsString() const {
    return ValueAs<std::string>(FValue);
}

int64_t TJsonReader::AsInt64() const {
    return ValueAs<int64_t>(FValue);
}

double TJsonReader::AsDouble() const {
    // A number such as 1 arrives as an integer, so callers wanting a double need this widening.
    // Integers beyond 2^53 in magnitude may be rounded. AsInt64 has no counterpart and throws on a
    // Float.
    if (const auto *i = std::get_if<int64_t>(&FValue))
        return static_cast<double>(*i);
    return ValueAs<double>(FValue);
}

bool TJsonReader::AsBoolean() const {
    return ValueAs<bool>(FValue);
}

// ---- Writer ----

namespace {

using WState = TJsonWriter::TState;

// The state after writing `token` in `state`, or Error when the token would break the JSON.
WState NextState(TJsonToken token, WState state) noexcept {
    const bool closedOrError = state == WState::Closed || state == WState::Error;
    if (closedOrError)
        return WState::Error;
    switch (token) {
    case TJsonToken::StartObject:
        // Directly inside an object a name must come first, so a container may start there only
        // from the Property state. The same holds for arrays and constructors below.
        return state == WState::ObjectStart || state == WState::Object ? WState::Error : WState::ObjectStart;
    case TJsonToken::StartArray:
        return state == WState::ObjectStart || state == WState::Object ? WState::Error : WState::ArrayStart;
    case TJsonToken::StartConstructor:
        return state == WState::ObjectStart || state == WState::Object ? WState::Error
                                                                       : WState::ConstructorStart;
    case TJsonToken::PropertyName:
        // A name is also accepted at the root, outside any object. Property is not in the list, so
        // two names in a row are an error.
        return state == WState::Start || state == WState::ObjectStart || state == WState::Object
                   ? WState::Property
                   : WState::Error;
    case TJsonToken::Comment:
    case TJsonToken::Raw:
        return state == WState::ConstructorStart ? WState::Constructor : state;
    case TJsonToken::None:
    case TJsonToken::EndObject:
    case TJsonToken::EndArray:
    case TJsonToken::EndConstructor:
        return WState::Error;
    default: // a value
        switch (state) {
        case WState::Start:
            // The root state does not change after a value, so several root values may follow one
            // another, with no delimiter between them.
            return WState::Start;
        case WState::Property:
            // The value completes the pair; from Object the next name gets a delimiter first.
            return WState::Object;
        case WState::ArrayStart:
        case WState::Array:
            return WState::Array;
        case WState::ConstructorStart:
        case WState::Constructor:
            return WState::Constructor;
        // Reached for ObjectStart and Object, where a value has no name to belong to.
        default:
            return WState::Error;
        }
    }
}

} // namespace

// Runs before a token's own text. It validates the token against the current state, emits the
// delimiter and spacing due, then moves to the next state. An invalid token throws before anything
// is written and leaves the state unchanged.
void TJsonWriter::AutoComplete(TJsonToken token) {
    const TState next = NextState(token, FCurrentState);
    if (next == TState::Error)
        throw EJsonWriterException(sys::Format("Token %s in state %s would result in an invalid JSON object.",
                                               JsonTokenName(token),
                                               WriterStateNames[static_cast<size_t>(FCurrentState)]));
    // These three states mean the container already has content, unlike their Start forms. For
    // [1,2] the 1 meets ArrayStart and gets no comma, while the 2 meets Array and gets one. A
    // comment is not an element, so it takes none.
    if ((FCurrentState == TState::Object || FCurrentState == TState::Array ||
         FCurrentState == TState::Constructor) &&
        token != TJsonToken::Comment)
        WriteValueDelimiter();
    if (Indented()) {
        if (FCurrentState == TState::Property)
            WriteIndentSpace();
        // Array and constructor elements each go on a new line, and so do names inside an object.
        // A value after a name stays on the name's line, after the space written above.
        if (FCurrentState == TState::Array || FCurrentState == TState::ArrayStart ||
            FCurrentState == TState::Constructor || FCurrentState == TState::ConstructorStart ||
            (token == TJsonToken::PropertyName && FCurrentState != TState::Start))
            WriteIndent();
    }
    // Set last, because the delimiter and indent decisions above depend on the state before the
    // token.
    FCurrentState = next;
}

// Derives the state from the container now innermost after a close. It picks the form with
// content, since the container just closed counts as an element of its parent, so the next sibling
// gets a delimiter.
void TJsonWriter::UpdateCurrentState() noexcept {
    switch (Peek()) {
    case TJsonContainerType::Object:
        FCurrentState = TState::Object;
        break;
    case TJsonContainerType::Array:
        FCurrentState = TState::Array;
        break;
    case TJsonContainerType::Constructor:
        FCurrentState = TState::Constructor;
        break;
    default:
        FCurrentState = TState::Start;
        break;
    }
}

void TJsonWriter::InternalWriteStart(TJsonToken token, TJsonContainerType container) {
    // Done before the push, so a rejected start leaves the stack untouched and any indent is
    // written while FStack still describes the outer level.
    AutoComplete(token);
    FStack.push_back(container);
}

// Closes the innermost container of the given kind together with everything opened inside it. With
// Object, Array, Object open, ending the array gives levels = 3 - 1 = 2, so the inner object and
// the array are closed and the outer object stays open. If no container of that kind is open it
// throws and closes nothing.
void TJsonWriter::InternalWriteEnd(TJsonContainerType container) {
    size_t levels = 0;
    for (size_t i = FStack.size(); i > 0; --i)
        if (FStack[i - 1] == container) {
            levels = FStack.size() - (i - 1);
            break;
        }
    if (levels == 0)
        throw EJsonWriterException("No token to close.");
    for (size_t i = 0; i < levels; ++i) {
        const TJsonToken token = EndTokenOf(FStack.back());
        // Popped before the indent is written, so WriteIndent runs with the stack at the parent's
        // level, where the closing bracket belongs.
        FStack.pop_back();
        // A name without a value gets null, so the output stays well formed.
        if (FCurrentState == TState::Property)
            WriteNull();
        // A container still in its Start state is empty, so its closing bracket stays on the same
        // line as the opening one.
        if (Indented() && FCurrentState != TState::ObjectStart && FCurrentState != TState::ArrayStart &&
            FCurrentState != TState::ConstructorStart)
            WriteIndent();
        WriteEndToken(token);
        // Refreshed on every round, so the next outer container is seen as having content and gets
        // its indent.
        UpdateCurrentState();
    }
}

void TJsonWriter::InternalWritePropertyName(std::string_view) {
    AutoComplete(TJsonToken::PropertyName);
}

void TJsonWriter::InternalWriteValue(TJsonToken token) {
    AutoComplete(token);
}

void TJsonWriter::InternalWriteComment() {
    AutoComplete(TJsonToken::Comment);
}

// The base versions of the write methods mostly just advance the state and ignore their argument.
// An override that emits text needs this step before its own output, because the delimiter and
// indent are written during it.
void TJsonWriter::WriteStartObject() {
    InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object);
}
void TJsonWriter::WriteEndObject() {
    InternalWriteEnd(TJsonContainerType::Object);
}
void TJsonWriter::WriteStartArray() {
    InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array);
}
void TJsonWriter::WriteEndArray() {
    InternalWriteEnd(TJsonContainerType::Array);
}
void TJsonWriter::WriteStartConstructor(std::string_view) {
    InternalWriteStart(TJsonToken::StartConstructor, TJsonContainerType::Constructor);
}
void TJsonWriter::WriteEndConstructor() {
    InternalWriteEnd(TJsonContainerType::Constructor);
}
void TJsonWriter::WritePropertyName(std::string_view name) {
    InternalWritePropertyName(name);
}
void TJsonWriter::WriteEnd() {
    // Checked here because back() on an empty stack is undefined.
    if (FStack.empty())
        throw EJsonWriterException("No token to close.");
    InternalWriteEnd(FStack.back());
}

void TJsonWriter::WriteValue(std::string_view) {
    InternalWriteValue(TJsonToken::String);
}
void TJsonWriter::WriteValue(int32_t) {
    InternalWriteValue(TJsonToken::Integer);
}
void TJsonWriter::WriteValue(uint32_t) {
    InternalWriteValue(TJsonToken::Integer);
}
void TJsonWriter::WriteValue(int64_t) {
    InternalWriteValue(TJsonToken::Integer);
}
void TJsonWriter::WriteValue(uint64_t) {
    InternalWriteValue(TJsonToken::Integer);
}
void TJsonWriter::WriteValue(double) {
    InternalWriteValue(TJsonToken::Float);
}
void TJsonWriter::WriteValue(bool) {
    InternalWriteValue(TJsonToken::Boolean);
}
void TJsonWriter::WriteValue(TDateTime) {
    InternalWriteValue(TJsonToken::Date);
}
void TJsonWriter::WriteDateMilliseconds(int64_t) {
    InternalWriteValue(TJsonToken::Date);
}
// Goes through the string overload, so a derived writer handles a GUID as text without overriding
// this one. The temporary string lives until that call returns.
void TJsonWriter::WriteValue(const TGUID &value) {
    WriteValue(std::string_view(GUIDToString(value)));
}
void TJsonWriter::WriteValue(std::span<const uint8_t>, TJsonBinaryType) {
    InternalWriteValue(TJsonToken::Bytes);
}
void TJsonWriter::WriteValue(const TJsonOid &) {
    InternalWriteValue(TJsonToken::Oid);
}
void TJsonWriter::WriteValue(const TJsonRegEx &) {
    InternalWriteValue(TJsonToken::RegEx);
}
void TJsonWriter::WriteValue(const TJsonDBRef &) {
    InternalWriteValue(TJsonToken::DBRef);
}
void TJsonWriter::WriteValue(const TJsonCodeWScope &) {
    InternalWriteValue(TJsonToken::CodeWScope);
}
void TJsonWriter::WriteNull() {
    InternalWriteValue(TJsonToken::Null);
}
void TJsonWriter::WriteUndefined() {
    InternalWriteValue(TJsonToken::Undefined);
}
void TJsonWriter::WriteMinKey() {
    InternalWriteValue(TJsonToken::MinKey);
}
void TJsonWriter::WriteMaxKey() {
    InternalWriteValue(TJsonToken::MaxKey);
}
// Counts as a plain string for the state machine.
void TJsonWriter::WriteCode(std::string_view) {
    InternalWriteValue(TJsonToken::String);
}
void TJsonWriter::WriteComment(std::string_view) {
    InternalWriteComment();
}
// Changes no state and writes no separators; WriteRawValue below adds the state step for raw text
// that stands as a value.
void TJsonWriter::WriteRaw(std::string_view) {}
void TJsonWriter::WriteRawValue(std::string_view json) {
    InternalWriteValue(TJsonToken::Raw);
    WriteRaw(json);
}

// Spells the reference out as an ordinary object through the virtual write methods, so separators
// and formatting apply as usual. It is valid only where an object may start. "$db" is left out
// when the database name is empty.
void TJsonWriter::WriteExtendedObject(const TJsonDBRef &value) {
    WriteStartObject();
    WritePropertyName("$ref");
    WriteValue(std::string_view(value.Ref));
    WritePropertyName("$id");
    WriteValue(value.Id);
    if (!value.DB.empty()) {
        WritePropertyName("$db");
        WriteValue(std::string_view(value.DB));
    }
    WriteEndObject();
}

// Scope entries are written as strings whatever they hold: code f with scope x = 1 gives
// {"$code":"f","$scope":{"x":"1"}}. An empty scope still gives an empty object.
void TJsonWriter::WriteExtendedObject(const TJsonCodeWScope &value) {
    WriteStartObject();
    WritePropertyName("$code");
    WriteValue(std::string_view(value.Code));
    WritePropertyName("$scope");
    WriteStartObject();
    for (const auto &item : value.Scope) {
        WritePropertyName(item.Ident);
        WriteValue(std::string_view(item.Value));
    }
    WriteEndObject();
    // The first end closes "$scope", this one the outer object.
    WriteEndObject();
}

// Wraps a marker as an object with a single member of value 1; the key is passed on as given.
void TJsonWriter::WriteKeyObject(std::string_view key) {
    WriteStartObject();
    WritePropertyName(key);
    WriteValue(int32_t{1});
    WriteEndObject();
}

// Ends whatever is still open, innermost first: after {"a":[1 it adds ] and }. Each WriteEnd pops
// at least one level, so the loop terminates. From Closed on, every token is rejected until
// Rewind.
void TJsonWriter::Close() {
    while (!FStack.empty())
        WriteEnd();
    FCurrentState = TState::Closed;
}

// Forgets open containers without writing their ends and makes a closed writer usable again.
// Output already written is not touched here.
void TJsonWriter::Rewind() {
    FStack.clear();
    FCurrentState = TState::Start;
}

// Replays the reader's current token as one writer call and does not advance the reader. Text,
// Bytes and CodeWScope tokens without a matching value are written as empty; the other tokens that
// carry a value throw EInvalidCast.
void TJsonWriter::WriteTokenValue(const TJsonReader &reader) {
    // The lambda returns a reference, so the fallback must be an object that outlives the call.
    static const std::string empty;
    const TJsonTokenValue &value = reader.Value();
    const auto text = [&]() -> const std::string & {
        const auto *s = std::get_if<std::string>(&value);
        return s ? *s : empty;
    };
    switch (reader.TokenType()) {
    case TJsonToken::None:
        break;
    case TJsonToken::StartObject:
        WriteStartObject();
        break;
    case TJsonToken::StartArray:
        WriteStartArray();
        break;
    case TJsonToken::StartConstructor:
        WriteStartConstructor(text());
        break;
    case TJsonToken::PropertyName:
        WritePropertyName(text());
        break;
    case TJsonToken::Comment:
        WriteComment(text());
        break;
    case TJsonToken::Raw:
        WriteRawValue(text());
        break;
    case TJsonToken::Integer:
        WriteValue(reader.AsInt64());
        break;
    case TJsonToken::Float:
        WriteValue(reader.AsDouble());
        break;
    case TJsonToken::String:
        WriteValue(std::string_view(text()));
        break;
    case TJsonToken::Boolean:
        WriteValue(reader.AsBoolean());
        break;
    case TJsonToken::Null:
        WriteNull();
        break;
    case TJsonToken::Undefined:
        WriteUndefined();
        break;
    case TJsonToken::EndObject:
        WriteEndObject();
        break;
    case TJsonToken::EndArray:
        WriteEndArray();
        break;
    case TJsonToken::EndConstructor:
        WriteEndConstructor();
        break;
    case TJsonToken::Date:
        // A date may be held as milliseconds or as a TDateTime; each goes to its own method
        // without conversion.
        if (const auto *milliseconds = std::get_if<int64_t>(&value))
            WriteDateMilliseconds(*milliseconds);
        else
            WriteValue(ValueAs<TDateTime>(value));
        break;
    case TJsonToken::Bytes:
        if (const auto *bytes = std::get_if<TJsonBytes>(&value))
            WriteValue(std::span<const uint8_t>(bytes->Data), bytes->BinaryType);
        else
            WriteValue(std::span<const uint8_t>());
        break;
    case TJsonToken::Oid:
        WriteValue(ValueAs<TJsonOid>(value));
        break;
    case TJsonToken::RegEx:
        WriteValue(ValueAs<TJsonRegEx>(value));
        break;
    case TJsonToken::DBRef:
        WriteValue(ValueAs<TJsonDBRef>(value));
        break;
    case TJsonToken::CodeWScope:
        if (const auto *code = std::get_if<TJsonCodeWScope>(&value))
            WriteValue(*code);
        else
            WriteValue(TJsonCodeWScope{});
        break;
    case TJsonToken::MinKey:
        WriteMinKey();
        break;
    case TJsonToken::MaxKey:
        WriteMaxKey();
        break;
    }
}

// Copies from the reader's current position. A reader with no current token is copied to its end,
// whatever writeChildren says. Otherwise one token is copied, with its value if it is a name and
// with its content if it is a container. With writeChildren false only the name or the start token
// is written, and the caller must supply the rest.
void TJsonWriter::WriteToken(TJsonReader &reader, bool writeChildren) {
    if (reader.TokenType() == TJsonToken::None) {
        while (reader.Read())
            WriteTokenValue(reader);
        return;
    }
    const auto unexpectedEnd = [] { throw EJsonWriterException("Unexpected end when reading token."); };
    if (reader.TokenType() == TJsonToken::PropertyName) {
        WriteTokenValue(reader);
        if (!writeChildren)
            return;
        if (!reader.Read())
            unexpectedEnd();
    }
    // Taken after a name has been passed, so this is the depth of the value itself, which its end
    // token will share.
    const int depth = reader.Depth();
    const bool container = IsStartToken(reader.TokenType());
    WriteTokenValue(reader);
    if (!container || !writeChildren)
        return;
    for (;;) {
        if (!reader.Read())
            unexpectedEnd();
        WriteTokenValue(reader);
        // Nested ends lie deeper, so only the matching end stops the copy. It has already been
        // written, and the reader stays on it.
        if (IsEndToken(reader.TokenType()) && reader.Depth() == depth)
            return;
    }
}

} // namespace sys
