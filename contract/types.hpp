// Basic value types shared by the host and every plug-in.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrisk {

// UTF-16 code units; positions in routine descriptions are 1-based and converted at the edge.
using Text = std::u16string;

// OLE date: days since 1899-12-30 00:00, the fraction is the time of day.
using Date = double;

using Bytes = std::vector<std::uint8_t>;

// Root of every object that crosses the contract; identity is pointer equality.
struct Object {
    virtual ~Object() = default;
};

namespace detail {
// Minimal UTF-16 -> UTF-8 for what(); the full converter lives in the platform layer.
inline std::string Utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
}  // namespace detail

// A failed call as the host sees it: number, source and description.
struct Error : std::exception {
    std::int32_t number = 0;
    Text source;
    Text description;

    Error() = default;
    Error(std::int32_t n, Text src, Text desc)
        : number(n), source(std::move(src)), description(std::move(desc)),
          what_(detail::Utf8(description)) {}

    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// Run-time error numbers of the automation runtime that the contract relies on.
namespace err {
inline constexpr std::int32_t InvalidProcedureCall = 5;
inline constexpr std::int32_t Overflow = 6;
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t SubscriptOutOfRange = 9;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t FileNotFound = 53;
inline constexpr std::int32_t FileAlreadyOpen = 55;
inline constexpr std::int32_t PermissionDenied = 70;
inline constexpr std::int32_t PathFileAccess = 75;
inline constexpr std::int32_t ObjectNotSet = 91;
inline constexpr std::int32_t InvalidUseOfNull = 94;
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t ObjectRequired = 424;
inline constexpr std::int32_t CannotCreateObject = 429;
inline constexpr std::int32_t NotSupported = 438;
inline constexpr std::int32_t DuplicateKey = 457;
inline constexpr std::int32_t ControlNotFound = 730;
}  // namespace err

// Thrown by members a class does not have ("Object doesn't support this property or method").
inline Error NotSupported(std::u16string_view member) {
    return Error(err::NotSupported, u"", u"Object doesn't support this property or method: " + Text(member));
}

// One step of a skip-on-error method: a failure is swallowed and the caller goes on with its next
// step; what the step would have set keeps its previous contents. True when the step succeeded.
template <class F>
bool Attempt(F&& step) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A value that is really polymorphic. Conversions with the automation rules live in platform/number.
class Variant {
public:
    struct Empty {};
    struct Null {};
    struct DateValue {
        Date value;
    };
    using Value = std::variant<Empty, Null, bool, std::int32_t, double, DateValue, Text, std::shared_ptr<Object>>;

    enum class Kind { Empty, Null, Boolean, Long, Double, Date, Text, Object };

    Variant() = default;
    Variant(Null) : v_(Null{}) {}
    Variant(bool b) : v_(b) {}
    Variant(std::int32_t l) : v_(l) {}
    Variant(double d) : v_(d) {}
    Variant(DateValue d) : v_(d) {}
    Variant(Text t) : v_(std::move(t)) {}
    Variant(const char16_t* t) : v_(Text(t)) {}
    // Any other pointer would be taken as a Boolean ("hello", an Object*), a character as a Long.
    template <class T>
    Variant(T*) = delete;
    Variant(char) = delete;
    Variant(char16_t) = delete;
    Variant(std::shared_ptr<Object> o) : v_(std::move(o)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Variant(std::shared_ptr<T> o) : v_(std::static_pointer_cast<Object>(std::move(o))) {}

    static Variant FromDate(Date d) { return Variant(DateValue{d}); }
    static Variant MakeNull() { return Variant(Null{}); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool IsEmpty() const { return kind() == Kind::Empty; }
    bool IsNull() const { return kind() == Kind::Null; }
    const Value& value() const { return v_; }

    bool AsBool() const { return std::get<bool>(v_); }
    std::int32_t AsLong() const { return std::get<std::int32_t>(v_); }
    double AsDouble() const { return std::get<double>(v_); }
    Date AsDate() const { return std::get<DateValue>(v_).value; }
    const Text& AsText() const { return std::get<Text>(v_); }
    const std::shared_ptr<Object>& AsObject() const { return std::get<std::shared_ptr<Object>>(v_); }

    friend bool operator==(const Variant& a, const Variant& b) {
        if (a.v_.index() != b.v_.index()) return false;
        switch (a.kind()) {
            case Kind::Empty:
            case Kind::Null: return true;
            case Kind::Boolean: return a.AsBool() == b.AsBool();
            case Kind::Long: return a.AsLong() == b.AsLong();
            case Kind::Double: return a.AsDouble() == b.AsDouble();
            case Kind::Date: return a.AsDate() == b.AsDate();
            case Kind::Text: return a.AsText() == b.AsText();
            case Kind::Object: return a.AsObject() == b.AsObject();
        }
        return false;
    }

private:
    Value v_;
};

}  // namespace ombrisk
