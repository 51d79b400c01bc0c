#pragma once
// Header fields: canonical names, values in arrival order, iteration in
// ascending byte order of the names.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// "sec-websocket-key" -> "Sec-Websocket-Key". A name that is not a token
// (a blank in it, say) is returned unchanged.
std::string canonical_header_key(std::string_view name);

class Fields {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Names are canonicalised by these calls.
  void add(std::string_view name, std::string value);
  void set(std::string_view name, std::string value);  // replaces every value
  void erase(std::string_view name);

  // First value, or nullptr.
  const std::string* get(std::string_view name) const;
  // Every value of the name, in order; empty when absent.
  const std::vector<std::string>& values(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  bool empty() const { return map_.empty(); }

  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  // Stores name exactly as given (for names that canonicalisation keeps).
  void add_raw(std::string name, std::string value);

 private:
  Map map_;
};

}  // namespace http
