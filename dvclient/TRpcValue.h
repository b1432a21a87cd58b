#pragma once
// One XML-RPC value as the wheel client sees it: int, double, string, array,
// struct, "other" (any type the client does not read: boolean, date, i8,
// base64, nil) or invalid (no value at all). Values from the network are
// converted into this at the transport, so parsers never touch the XML-RPC
// library's reference-counted values and can be fed constructed values.

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dvclientdrv {

class TRpcValue {
public:
    enum class Type { Invalid, Int, Double, String, Array, Struct, Other };
    using Array = std::vector<TRpcValue>;
    using Struct = std::vector<std::pair<std::string, TRpcValue>>;
    struct OtherTag {
        bool operator==(const OtherTag&) const = default;
    };

    TRpcValue() = default;
    TRpcValue(int value) : mValue(value) {}
    TRpcValue(double value) : mValue(value) {}
    TRpcValue(std::string value) : mValue(std::move(value)) {}
    TRpcValue(const char* value) : mValue(std::string(value ? value : "")) {}
    TRpcValue(Array value) : mValue(std::move(value)) {}
    TRpcValue(Struct value) : mValue(std::move(value)) {}
    static TRpcValue Other() {
        TRpcValue value;
        value.mValue = OtherTag{};
        return value;
    }

    Type GetType() const { return static_cast<Type>(mValue.index()); }
    bool IsInt() const { return GetType() == Type::Int; }
    bool IsString() const { return GetType() == Type::String; }
    bool IsArray() const { return GetType() == Type::Array; }
    bool IsValid() const { return GetType() != Type::Invalid; }

    // The value of that type; std::bad_variant_access for another type.
    int AsInt() const { return std::get<int>(mValue); }
    double AsDouble() const { return std::get<double>(mValue); }
    const std::string& AsString() const { return std::get<std::string>(mValue); }
    const Array& AsArray() const { return std::get<Array>(mValue); }
    Array& AsArray() { return std::get<Array>(mValue); }
    const Struct& AsStruct() const { return std::get<Struct>(mValue); }

    // Element count of an array; 0 for every other type.
    std::size_t size() const { return IsArray() ? AsArray().size() : 0; }

    bool operator==(const TRpcValue& other) const = default;

private:
    std::variant<std::monostate, int, double, std::string, Array, Struct, OtherTag> mValue;
};

}  // namespace dvclientdrv
