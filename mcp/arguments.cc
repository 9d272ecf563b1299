/*
 * Validates a JSON value by walking it and its schema together, stopping at the first mismatch.
 * checkArguments() starts check() with an empty name, and check() calls itself for alternatives,
 * array elements and object members, extending the name on the way so that an error points at the
 * nested field. The error texts are worded from the schema through kindOf() and expectation(). A
 * keyword the schema lacks puts no constraint on the value.
 */
#include "mcp/arguments.h"

#include <cmath>
#include <string_view>

namespace zivra::mcp {
namespace {

struct TypeName {
  std::string_view type;
  std::string_view singular;
  std::string_view plural;
};

// The singular follows "must be" in a message, the plural follows "an array of".
constexpr TypeName kTypeNames[] = {
    {"object", "an object", "objects"},   {"array", "an array", "arrays"},
    {"string", "a string", "strings"},    {"number", "a number", "numbers"},
    {"integer", "an integer", "integers"}, {"boolean", "true or false", "booleans"},
};

// Null when the type is missing or not in the table; check() then tests no type and kindOf() says
// "a JSON value".
const TypeName* typeName(const Json& schema) {
  const Json* type = field(schema, "type");
  if (type == nullptr) return nullptr;
  for (const TypeName& name : kTypeNames) {
    if (*type == name.type) return &name;
  }
  return nullptr;
}

bool hasType(const Json& value, std::string_view type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  // NaN has to be refused here: it compares false with any bound, so the range test in check()
  // would let it through.
  if (type == "number") return value.is_number() && std::isfinite(value.get<double>());
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    // A float without a fraction counts as an integer: 3.0 fits, 3.5 does not. Infinity equals its
    // own floor, hence the separate finite test.
    return value.is_number_float() && std::isfinite(value.get<double>()) &&
           std::floor(value.get<double>()) == value.get<double>();
  }
  return true;
}

// What a value fitting `schema` is, for messages: "a number", "an array of strings", "a string
// or an array of strings".
std::string kindOf(const Json& schema) {
  if (const Json* any = field(schema, "anyOf"); any != nullptr && any->is_array()) {
    std::string text;
    for (const Json& alternative : *any) text += (text.empty() ? "" : " or ") + kindOf(alternative);
    return text;
  }
  const TypeName* name = typeName(schema);
  if (name == nullptr) return "a JSON value";
  std::string text(name->singular);
  if (const Json* items = field(schema, "items"); name->type == "array" && items != nullptr) {
    if (const TypeName* item = typeName(*items)) text += " of " + std::string(item->plural);
  }
  return text;
}

std::string shown(const Json& value) { return value.dump(); }

// What a value fitting `schema` is, with its bounds: "an integer from 1 to 3".
std::string expectation(const Json& schema) {
  std::string kind = kindOf(schema);
  const Json* minimum = field(schema, "minimum");
  const Json* maximum = field(schema, "maximum");
  const Json* above = field(schema, "exclusiveMinimum");
  if (minimum && maximum) return kind + " from " + shown(*minimum) + " to " + shown(*maximum);
  if (minimum) return kind + " of at least " + shown(*minimum);
  if (maximum) return kind + " of at most " + shown(*maximum);
  if (above) return kind + " above " + shown(*above);
  return kind;
}

// The top level has an empty name, so its keys stand alone: "region" first, then "region.width"
// one level down.
std::string member(const std::string& name, const std::string& key) {
  return name.empty() ? key : name + "." + key;
}

// Returns none when the value fits. The range, length, item and member tests each look at the
// value's kind first, so they are passed over for other kinds even when the schema names no type.
std::optional<std::string> check(const Json& schema, const Json& value, const std::string& name) {
  // An "anyOf" decides alone: keywords beside it are not looked at.
  if (const Json* any = field(schema, "anyOf"); any != nullptr && any->is_array()) {
    for (const Json& alternative : *any) {
      // The error of a failed alternative is dropped, as a later one may still fit; when none
      // does, the message names them all.
      if (!check(alternative, value, name)) return std::nullopt;
    }
    return name + " must be " + kindOf(schema);
  }
  const TypeName* type = typeName(schema);
  if (type != nullptr && !hasType(value, type->type)) return name + " must be " + expectation(schema);
  if (const Json* allowed = field(schema, "enum"); allowed != nullptr && allowed->is_array()) {
    bool found = false;
    std::string list;
    // The list of options is built during the search, ready for the message if nothing matches.
    for (const Json& option : *allowed) {
      found = found || option == value;
      list += (list.empty() ? "" : ", ") + (option.is_string() ? option.get<std::string>() : option.dump());
    }
    if (!found) return name + " must be one of " + list;
  }
  if (value.is_number()) {
    double v = value.get<double>();
    const Json* minimum = field(schema, "minimum");
    const Json* maximum = field(schema, "maximum");
    const Json* above = field(schema, "exclusiveMinimum");
    // An exclusive minimum of 0 refuses 0 itself, while a plain minimum of 0 accepts it.
    if ((minimum && v < minimum->get<double>()) || (maximum && v > maximum->get<double>()) ||
        (above && v <= above->get<double>())) {
      return name + " must be " + expectation(schema);
    }
  }
  if (const Json* minLength = field(schema, "minLength"); minLength != nullptr && value.is_string()) {
    if (value.get_ref<const std::string&>().size() < minLength->get<size_t>()) return name + " must not be empty";
  }
  if (value.is_array()) {
    if (const Json* minItems = field(schema, "minItems"); minItems != nullptr && value.size() < minItems->get<size_t>()) {
      return name + " must hold at least " + shown(*minItems) + " items";
    }
    if (const Json* items = field(schema, "items")) {
      for (size_t i = 0; i < value.size(); ++i) {
        // Element 1 of "path" is checked as "path[1]", so a bad member in it is reported as
        // "path[1].x".
        if (auto error = check(*items, value[i], name + "[" + std::to_string(i) + "]")) return error;
      }
    }
  }
  if (!value.is_object()) return std::nullopt;
  // Runs before the members are checked, so a missing field is reported ahead of a wrong or
  // unknown one.
  if (const Json* required = field(schema, "required"); required != nullptr && required->is_array()) {
    for (const Json& key : *required) {
      if (!value.contains(key.get<std::string>())) return member(name, key.get<std::string>()) + " is required";
    }
  }
  const Json* properties = field(schema, "properties");
  const Json* additional = field(schema, "additionalProperties");
  // Just a literal false closes the object; otherwise keys without a property schema are accepted
  // unchecked.
  bool closed = additional != nullptr && *additional == false;
  for (const auto& [key, item] : value.items()) {
    // Without "properties" no key is known, so a closed schema then accepts only an empty object.
    const Json* property = properties != nullptr ? field(*properties, key) : nullptr;
    if (property == nullptr) {
      if (closed) return "unknown argument " + member(name, key);
      continue;
    }
    if (auto error = check(*property, item, member(name, key))) return error;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkArguments(const Json& schema, const Json& arguments) {
  return check(schema, arguments, "");
}

}  // namespace zivra::mcp
