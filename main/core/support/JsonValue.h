#pragma once

#include <nlohmann/json.hpp>

// The application's JSON value: bool, integer, double, string, array or string-keyed object.
// nlohmann::json keeps booleans and integers as their own kinds through parsing and dumping,
// which the dashboard and the engine's replies rely on.
using JsonValue = nlohmann::json;

// A string-keyed map of JSON values, such as a fan-write reply.
using JsonObject = JsonValue::object_t;
