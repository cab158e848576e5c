/*
 * Stateless helpers for the parameter API. They check names, namespaces and text, format autopilot
 * values, and write and parse md5sum lines. They also turn XML-RPC parameter trees into name/value
 * entries and build and parse a system.multicall that asks the ROS master for one parameter and
 * whether another is set. ParamFile uses the checksum pair and StoreReader uses the multicall
 * pair.
 */
#include "core_api_nodes/param_api/param_logic.h"

#include <cstdint>
#include <cstdio>

#include <zarl_common/mavlink.h>

namespace param_api
{
namespace param_logic
{

namespace
{

// Fixed ASCII tests that do not depend on the locale, unlike the <cctype> functions.
bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c)
{
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Always six decimals, rounded: 1.5 gives "1.500000" and 0.0000004 gives "0.000000".
std::string formatAutopilotValue(double value)
{
  char buffer[400];  // a double in fixed notation never needs more
  std::snprintf(buffer, sizeof(buffer), "%.6f", value);
  return buffer;
}

namespace
{

// A character XML 1.0 can carry in a text, less the carriage return that a
// parser turns into a line feed.
bool carriableCodePoint(uint32_t c)
{
  // Tab and line feed are allowed. The carriage return, 0xD, falls to the check below and is
  // refused.
  if (c == 0x9 || c == 0xA)
    return true;
  if (c < 0x20)
    return false;
  if (c >= 0xD800 && c <= 0xDFFF)
    return false;  // surrogates are no characters
  if (c == 0xFFFE || c == 0xFFFF)
    return false;
  // Anything above the last Unicode code point is refused.
  return c <= 0x10FFFF;
}

}  // namespace

// Decodes UTF-8 strictly and refuses invalid, truncated or overlong sequences and any code point
// that carriableCodePoint rejects. Empty text passes.
bool isCarriableText(const std::string& text)
{
  std::size_t i = 0;
  while (i < text.size())
  {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t c = 0;
    uint32_t smallest = 0;  // below this the sequence is overlong
    if (lead < 0x80)
    {
      length = 1;
      c = lead;
    }
    else if ((lead & 0xE0) == 0xC0)
    {
      length = 2;
      c = lead & 0x1F;
      smallest = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
      length = 3;
      c = lead & 0x0F;
      smallest = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
      length = 4;
      c = lead & 0x07;
      smallest = 0x10000;
    }
    else
    {
      return false;  // a continuation byte or 0xF8..0xFF cannot start a character
    }
    // A lead byte that promises more bytes than the text has left means the text is truncated.
    if (i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k)
    {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // Example: "é" is 0xC3 0xA9. The lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is
      // at least 0x80 and so is accepted.
      c = (c << 6) | (next & 0x3F);
    }
    // Example: 0xC0 0x80 decodes to 0 with smallest 0x80, so this overlong form of NUL is refused.
    if (c < smallest || !carriableCodePoint(c))
      return false;
    i += length;
  }
  return true;
}

// Must start with an ASCII letter, followed by letters, digits or underscores: "GPS_1" passes,
// "1GPS" and "" fail.
bool isPlainParamName(const std::string& name)
{
  if (name.empty() || !isLetter(name.front()))
    return false;
  for (char c : name)
  {
    if (!isLetter(c) && !isDigit(c) && c != '_')
      return false;
  }
  return true;
}

// Empty is accepted. Otherwise each slash-separated segment must be a plain name, so "a/b" passes
// while "/a", "a/" and "a//b" fail on their empty segment.
bool isPlainNamespace(const std::string& ns)
{
  if (ns.empty())
    return true;
  std::string::size_type begin = 0;
  while (true)
  {
    const auto slash = ns.find('/', begin);
    const std::string segment = ns.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (!isPlainParamName(segment))
      return false;
    if (slash == std::string::npos)
      return true;
    begin = slash + 1;
  }
}

// Example: "drone1" gives "/drone1/parameters".
std::string parametersRoot(const std::string& ns)
{
  return ns.empty() ? "/parameters" : "/" + ns + "/parameters";
}

std::string joinFields(const std::vector<std::string>& fields, const std::string& separator)
{
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i)
  {
    if (i > 0)
      joined += separator;
    joined += fields[i];
  }
  return joined;
}

// Without a known vehicle state, the vehicle counts as PX4.
bool countsAsPx4(bool has_state, uint8_t mav_autopilot)
{
  return !has_state || mav_autopilot == zarl_common::MAV_AUTOPILOT_PX4;
}

// md5sum's own text format, digest then two spaces then the path, which parseChecksum reads back.
std::string checksumLine(const std::string& md5_hex, const std::string& path)
{
  return md5_hex + "  " + path + "\n";
}

// Accepts an optional leading backslash, exactly 32 hex digits, then either the end of the text or
// whitespace. The digest comes back in lowercase.
std::optional<std::string> parseChecksum(const std::string& text)
{
  std::string::size_type i = 0;
  if (i < text.size() && text[i] == '\\')
    ++i;  // md5sum's mark for an escaped file name
  if (text.size() < i + 32)
    return std::nullopt;
  std::string digest = text.substr(i, 32);
  for (char& c : digest)
  {
    if (!isHexDigit(c))
      return std::nullopt;
    if (c >= 'A' && c <= 'F')
      c = static_cast<char>(c - 'A' + 'a');
  }
  // A 33rd character that is not whitespace, such as another hex digit, makes the line invalid.
  if (text.size() > i + 32 && !isSpace(text[i + 32]))
    return std::nullopt;
  return digest;
}

// Each value must be a non-empty array whose first element is a double or an int. Any other value
// is added to malformed. A tree that is not a struct gives no entries and no malformed names.
std::vector<Entry> autopilotEntries(const XmlRpc::XmlRpcValue& tree, std::vector<std::string>* malformed)
{
  std::vector<Entry> entries;
  if (tree.getType() != XmlRpc::XmlRpcValue::TypeStruct)
    return entries;
  for (const auto& item : tree)
  {  // std::map: in the order of the names
    const XmlRpc::XmlRpcValue& entry = item.second;
    if (entry.getType() == XmlRpc::XmlRpcValue::TypeArray && entry.size() > 0)
    {
      const XmlRpc::XmlRpcValue& first = entry[0];
      if (first.getType() == XmlRpc::XmlRpcValue::TypeDouble)
      {
        entries.push_back({item.first, formatAutopilotValue(static_cast<const double&>(first))});
        continue;
      }
      if (first.getType() == XmlRpc::XmlRpcValue::TypeInt)
      {
        // An int goes through the double formatter, so 3 becomes "3.000000".
        entries.push_back({item.first, formatAutopilotValue(static_cast<const int&>(first))});
        continue;
      }
    }
    if (malformed)
      malformed->push_back(item.first);
  }
  return entries;
}

// Keeps only string values; any other value is added to malformed when the caller asks for it.
std::vector<Entry> systemEntries(const XmlRpc::XmlRpcValue& tree, std::vector<std::string>* malformed)
{
  std::vector<Entry> entries;
  if (tree.getType() != XmlRpc::XmlRpcValue::TypeStruct)
    return entries;
  for (const auto& item : tree)
  {
    if (item.second.getType() == XmlRpc::XmlRpcValue::TypeString)
    {
      entries.push_back({item.first, static_cast<const std::string&>(item.second)});
    }
    else if (malformed)
    {
      malformed->push_back(item.first);
    }
  }
  return entries;
}

// A ROS master reply is [code, status message, value], and only code 1 yields the value.
std::optional<XmlRpc::XmlRpcValue> masterValue(const XmlRpc::XmlRpcValue& answer)
{
  using V = XmlRpc::XmlRpcValue;
  // Copies: the const accessors of XmlRpcValue are not all const-correct.
  V triple = answer;
  if (triple.getType() != V::TypeArray || triple.size() != 3)
    return std::nullopt;
  if (triple[0].getType() != V::TypeInt || triple[1].getType() != V::TypeString)
    return std::nullopt;
  if (static_cast<int>(triple[0]) != 1)
    return std::nullopt;
  return triple[2];
}

// Call 0 is getParam on system_key and call 1 is hasParam on autopilot_key; parseStoreLookup reads
// the answers by these positions.
XmlRpc::XmlRpcValue storeLookupCalls(const std::string& caller_id, const std::string& system_key,
                                     const std::string& autopilot_key)
{
  XmlRpc::XmlRpcValue calls;
  calls.setSize(2);
  calls[0]["methodName"] = "getParam";
  calls[0]["params"][0] = caller_id;
  calls[0]["params"][1] = system_key;
  calls[1]["methodName"] = "hasParam";
  calls[1]["params"][0] = caller_id;
  calls[1]["params"][1] = autopilot_key;
  return calls;
}

std::optional<StoreLookup> parseStoreLookup(const XmlRpc::XmlRpcValue& multicall_answer)
{
  using V = XmlRpc::XmlRpcValue;
  V answers = multicall_answer;
  // Anything other than exactly two answers means the reply cannot be used.
  if (answers.getType() != V::TypeArray || answers.size() != 2)
    return std::nullopt;
  // Each call's answer: a one-element list with the method's return value, or
  // a fault (a struct).
  auto answerOf = [&answers](int i) -> std::optional<V> {
    if (answers[i].getType() == V::TypeStruct)
      return V();  // a fault: "not set"
    if (answers[i].getType() != V::TypeArray || answers[i].size() != 1)
      return std::nullopt;
    return answers[i][0];
  };
  const std::optional<V> get = answerOf(0);
  const std::optional<V> has = answerOf(1);
  if (!get || !has)
    return std::nullopt;

  StoreLookup lookup;
  if (auto value = masterValue(*get))
  {
    lookup.system_found = true;
    lookup.system_value = *value;
  }
  if (auto held = masterValue(*has))
  {
    // Only a boolean true counts as cached.
    lookup.autopilot_cached = held->getType() == V::TypeBoolean && static_cast<bool>(*held);
  }
  return lookup;
}

}  // namespace param_logic
}  // namespace param_api
