#pragma once
// One XML-RPC value as the wheel client sees it: int (i4), double, string,
// array, struct, i8, boolean, "other" (a type the client does not read: date,
// base64, nil; it keeps the type's name) or invalid (no value at all).
// Values from the network are converted into this at the transport, so
// parsers never touch the XML-RPC library's reference-counted values and can
// be fed constructed values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dvclientdrv {

class TRpcValue {
public:
    // In the order of the alternatives below.
    enum class Type { Invalid, Int, Double, String, Array, Struct, Other, Int64, Boolean };
    using Array = std::vector<TRpcValue>;
    using Struct = std::vector<std::pair<std::string, TRpcValue>>;
    struct OtherTag {
        std::string TypeName;
        bool operator==(const OtherTag&) const = default;
    };

    TRpcValue() = default;
    TRpcValue(int value) : mValue(value) {}
    TRpcValue(double value) : mValue(value) {}
    TRpcValue(std::string value) : mValue(std::move(value)) {}
    TRpcValue(const char* value) : mValue(std::string(value ? value : "")) {}
    TRpcValue(Array value) : mValue(std::move(value)) {}
    TRpcValue(Struct value) : mValue(std::move(value)) {}
    // Named makers: a plain constructor would turn every bool or long
    // argument into one of these.
    static TRpcValue Other(std::string typeName = {}) {
        TRpcValue value;
        value.mValue = OtherTag{std::move(typeName)};
        return value;
    }
    static TRpcValue Int64(int64_t v) {
        TRpcValue value;
        value.mValue.emplace<static_cast<std::size_t>(Type::Int64)>(v);
        return value;
    }
    static TRpcValue Boolean(bool v) {
        TRpcValue value;
        value.mValue.emplace<static_cast<std::size_t>(Type::Boolean)>(v);
        return value;
    }

    Type GetType() const { return static_cast<Type>(mValue.index()); }
    bool IsInt() const { return GetType() == Type::Int; }
    bool IsString() const { return GetType() == Type::String; }
    bool IsArray() const { return GetType() == Type::Array; }
    bool IsValid() const { return GetType() != Type::Invalid; }
    // An integer of either width (int, i4 or i8); nothing for any other type.
    std::optional<int64_t> AsInteger() const {
        if (IsInt()) return AsInt();
        if (GetType() == Type::Int64) return std::get<int64_t>(mValue);
        return std::nullopt;
    }

    // The value of that type; std::bad_variant_access for another type.
    int AsInt() const { return std::get<int>(mValue); }
    double AsDouble() const { return std::get<double>(mValue); }
    const std::string& AsString() const { return std::get<std::string>(mValue); }
    const Array& AsArray() const { return std::get<Array>(mValue); }
    Array& AsArray() { return std::get<Array>(mValue); }
    const Struct& AsStruct() const { return std::get<Struct>(mValue); }
    int64_t AsInt64() const { return std::get<int64_t>(mValue); }
    bool AsBoolean() const { return std::get<bool>(mValue); }
    const std::string& OtherTypeName() const { return std::get<OtherTag>(mValue).TypeName; }

    // Element count of an array; 0 for every other type.
    std::size_t size() const { return IsArray() ? AsArray().size() : 0; }

    bool operator==(const TRpcValue& other) const = default;

private:
    std::variant<std::monostate, int, double, std::string, Array, Struct, OtherTag, int64_t, bool> mValue;
};

}  // namespace dvclientdrv
