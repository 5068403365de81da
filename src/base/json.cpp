/*
 * Parsing drives nlohmann's SAX parser into a collector. The collector forwards every event to the
 * library's DOM builder and records the parse error text instead of throwing. The read_ helpers
 * check one value's type. describe and dump produce the wording that the helpers' error messages
 * use.
 */
#include "base/json.h"

#include <utility>

namespace qm::json {
namespace {

using Json = nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but keeps the parser's error message instead of
// throwing it.
class CollectingSax {
 public:
  // Exceptions are turned off in the DOM builder so that malformed input ends in parse_error
  // rather than a throw.
  explicit CollectingSax(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  // Returning false stops the parser; the message kept here becomes the error that parse returns.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::optional<std::string> error_;
};

Error mismatch(const Json& value, std::string_view expected) {
  return Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

}  // namespace

Result<Json> parse(std::string_view text) {
  Json root;
  CollectingSax sax(root);
  // strict=true makes anything after the first complete value an error, and ignore_comments=false
  // means comments are not accepted.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  // Both the parser's result and the recorded message are checked. A failure that left no message
  // falls back to the generic text.
  if (!ok || sax.error()) {
    return Error{sax.error().value_or("invalid JSON")};
  }
  return root;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Numbers and strings reuse dump, so a string appears quoted and escaped, as in string
      // "true".
      return "integer " + dump(value);
    case Json::value_t::number_float:
      return "floating point " + dump(value);
    case Json::value_t::string:
      return "string " + dump(value);
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::binary:
      return "byte array";
    // A discarded value leaves the switch and gets the fallback wording below it.
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

// Indent -1 writes everything on one line, and ensure_ascii false keeps UTF-8 as it is. The
// replace handler writes invalid bytes as U+FFFD instead of throwing.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) {
    return mismatch(value, "a string");
  }
  return value.get_ref<const Json::string_t&>();
}

// null means absent. Any other value that is not a string, a number for instance, becomes a type
// mismatch that names what was found.
Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) {
    return std::optional<std::string>();
  }
  if (!value.is_string()) {
    return mismatch(value, "a string");
  }
  return std::optional<std::string>(value.get_ref<const Json::string_t&>());
}

Result<std::optional<bool>> read_optional_bool(const Json& value) {
  if (value.is_null()) {
    return std::optional<bool>();
  }
  if (!value.is_boolean()) {
    return mismatch(value, "a boolean");
  }
  return std::optional<bool>(value.get<bool>());
}

Result<std::uint32_t> read_u32(const Json& value) {
  // This is the largest u32. 4294967296 is still an unsigned integer, so it fails with an "invalid
  // value" reason rather than a type mismatch.
  constexpr std::uint64_t kMax = 4294967295u;
  if (value.is_number_unsigned()) {
    const auto n = value.get<Json::number_unsigned_t>();
    if (n <= kMax) {
      return static_cast<std::uint32_t>(n);
    }
    return Error{"invalid value: " + describe(value) + ", expected u32"};
  }
  if (value.is_number_integer()) {
    // Only negative numbers are stored as signed integers.
    const auto n = value.get<Json::number_integer_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) {
      return static_cast<std::uint32_t>(n);
    }
    return Error{"invalid value: " + describe(value) + ", expected u32"};
  }
  // Floats are refused even when whole (2.0, 1e3): the number must be written as an integer.
  return mismatch(value, "u32");
}

}  // namespace qm::json
