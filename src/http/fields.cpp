/*
 * Stores header fields in an ordered map keyed by name. add, set and erase canonicalise the name,
 * while lookups first try the name exactly as given.
 */
#include "http/fields.h"

#include "http/tokens.h"

namespace http {

namespace {

const std::vector<std::string>& no_values() {
  // A static empty vector keeps the returned reference valid for absent names.
  static const std::vector<std::string> empty;
  return empty;
}

}  // namespace

std::string canonical_header_key(std::string_view name) {
  for (unsigned char c : name)
    if (!is_token_char(c)) return std::string(name);
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    // Capitalisation restarts after each hyphen: "content-LENGTH" becomes "Content-Length".
    upper = c == '-';
  }
  return key;
}

void Fields::add(std::string_view name, std::string value) {
  map_[canonical_header_key(name)].push_back(std::move(value));
}

void Fields::add_raw(std::string name, std::string value) {
  map_[std::move(name)].push_back(std::move(value));
}

void Fields::set(std::string_view name, std::string value) {
  auto& values = map_[canonical_header_key(name)];
  values.clear();
  values.push_back(std::move(value));
}

void Fields::erase(std::string_view name) {
  auto it = map_.find(canonical_header_key(name));
  if (it != map_.end()) map_.erase(it);
}

const std::string* Fields::get(std::string_view name) const {
  const auto& v = values(name);
  return v.empty() ? nullptr : &v.front();
}

const std::vector<std::string>& Fields::values(std::string_view name) const {
  // The exact lookup lets names stored by add_raw be found as given; the canonical retry finds
  // queries in any letter case.
  auto it = map_.find(name);
  if (it == map_.end()) {
    it = map_.find(canonical_header_key(name));
    if (it == map_.end()) return no_values();
  }
  return it->second;
}

}  // namespace http
