// JSON reading and writing on nlohmann/json, without exceptions.
//
// The readers turn one JSON value into a C++ value or into a reason that names what was found and what
// was expected, e.g. `invalid type: string "true", expected a boolean`. Page commands show that reason
// to the calling page as part of their argument error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace qm::json {

// Parses a whole JSON text. Malformed text is an error that says where parsing stopped and why.
[[nodiscard]] Result<nlohmann::json> parse(std::string_view text);

// A JSON string.
[[nodiscard]] Result<std::string> read_string(const nlohmann::json& value);

// null gives nothing; a JSON string gives its text.
[[nodiscard]] Result<std::optional<std::string>> read_optional_string(const nlohmann::json& value);

// null gives nothing; true or false give that value. A string, even "true", is a type mismatch.
[[nodiscard]] Result<std::optional<bool>> read_optional_bool(const nlohmann::json& value);

// A number written as an integer (no fraction, no exponent) from 0 to 4294967295.
[[nodiscard]] Result<std::uint32_t> read_u32(const nlohmann::json& value);

// How a reason names a value: `string "x"`, `integer -1`, `floating point 2.5`, `boolean true`, `null`,
// `map`, `sequence`.
std::string describe(const nlohmann::json& value);

// Writes a value as compact JSON. Invalid UTF-8 in strings is written as U+FFFD rather than failing.
std::string dump(const nlohmann::json& value);

// Writes an object with its keys in the order they were inserted.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace qm::json
