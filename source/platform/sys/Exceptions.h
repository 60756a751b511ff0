// The run-time library's exception classes: every failure the system raises carries a fixed English text.
// Tests check the class and the text, so each class is a distinct type with the platform's name.
#pragma once

#include <exception>
#include <string>

namespace sys {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

#define VELMORA_DECLARE_EXCEPTION(Name, Base)                                                                \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
    }

// The "silent" exception: application-level handlers never report it.
VELMORA_DECLARE_EXCEPTION(EAbort, Exception);
VELMORA_DECLARE_EXCEPTION(EArgumentException, Exception);
VELMORA_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
VELMORA_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
VELMORA_DECLARE_EXCEPTION(EInvalidCast, Exception);
VELMORA_DECLARE_EXCEPTION(EConvertError, Exception);
VELMORA_DECLARE_EXCEPTION(EAbstractError, Exception);
VELMORA_DECLARE_EXCEPTION(EListError, Exception);
VELMORA_DECLARE_EXCEPTION(EInvalidOperation, Exception);
VELMORA_DECLARE_EXCEPTION(ENotSupportedException, Exception);
VELMORA_DECLARE_EXCEPTION(ENotImplemented, Exception);
VELMORA_DECLARE_EXCEPTION(EOSError, Exception);
VELMORA_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VELMORA_DECLARE_EXCEPTION(EIntOverflow, Exception);
VELMORA_DECLARE_EXCEPTION(EZeroDivide, Exception);
// Raised, never assert()ed: file headers can reach an assertion, so it must be catchable.
VELMORA_DECLARE_EXCEPTION(EAssertionFailed, Exception);
VELMORA_DECLARE_EXCEPTION(EStreamError, Exception);
VELMORA_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
VELMORA_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
VELMORA_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
VELMORA_DECLARE_EXCEPTION(EReadError, EStreamError);
VELMORA_DECLARE_EXCEPTION(EWriteError, EStreamError);
VELMORA_DECLARE_EXCEPTION(EEncodingError, Exception);

// Texts of the run-time library's own errors.
namespace texts {
inline constexpr const char* SCannotAssign = "Cannot assign a %s to a %s";
inline constexpr const char* SInvalidCast = "Invalid class typecast";
inline constexpr const char* SDuplicateItem = "Duplicates not allowed";
inline constexpr const char* SItemNotFound = "Item not found";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SArgumentOutOfRange = "Argument out of range";
inline constexpr const char* SAbstractError = "Abstract Error";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* SFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* SFReadError = "Cannot read file \"%s\". %s";
inline constexpr const char* SFWriteError = "Cannot write file \"%s\". %s";
inline constexpr const char* SUnexpectedEndOfFile = "Unexpected end of file";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidGUID = "'%s' is not a valid GUID value";
inline constexpr const char* SAssertionFailed = "Assertion failure";
} // namespace texts

// Raises EAssertionFailed with the given text when the condition is false.
void Assert(bool condition, const std::string& message = texts::SAssertionFailed);

// The message of the exception being handled now ("" when there is none, or it is not ours).
std::string CurrentExceptionMessage();

} // namespace sys
