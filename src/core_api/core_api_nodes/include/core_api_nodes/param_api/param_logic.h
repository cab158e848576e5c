// knobkeeper's pure logic: parameter texts, names, checksums and the reading
// of the two parameter trees. No ROS handle is used here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xmlrpcpp/XmlRpcValue.h>

namespace param_api
{
namespace param_logic
{

// ---- parameter values as text ----------------------------------------------

// An autopilot value as knobkeeper answers it: fixed notation, six decimals
// (1 -> "1.000000").
std::string formatAutopilotValue(double value);

// Whether the parameter server carries a text unchanged: valid UTF-8 whose
// characters XML allows, and no control characters but tab and line feed (a
// carriage return would come back as a line feed, the others are refused).
bool isCarriableText(const std::string& text);

// ---- names -----------------------------------------------------------------

// A plain parameter name: a letter, then letters, digits or underscores.
// Anything else (empty, slashes, blanks, '~') would reach outside one entry
// of a store.
bool isPlainParamName(const std::string& name);

// A plain namespace: empty, or plain names joined by single slashes
// ("zarl", "fleet/zarl"). Nothing that a shell or a path could misread.
bool isPlainNamespace(const std::string& ns);

// "/" + ns + "/parameters" with no doubled slash for the empty namespace.
std::string parametersRoot(const std::string& ns);

// ---- answers ---------------------------------------------------------------

// Fields joined by a separator: two blanks in a response, a tab in a log line.
std::string joinFields(const std::vector<std::string>& fields, const std::string& separator);

// ---- the autopilot kind ----------------------------------------------------

// Until a vehicle state names another autopilot, the vehicle counts as PX4.
bool countsAsPx4(bool has_state, uint8_t mav_autopilot);

// ---- checksum file ---------------------------------------------------------

// The checksum file's line for a file: 32 hex digits, two blanks, the path,
// a line feed (the form md5sum writes).
std::string checksumLine(const std::string& md5_hex, const std::string& path);

// The lower-case digest of the first line of md5sum's output or of a
// checksum file; empty when the text does not start with 32 hex digits.
std::optional<std::string> parseChecksum(const std::string& text);

// ---- the two parameter trees ------------------------------------------------

struct Entry
{
  std::string name;
  std::string value;
};

// The autopilot cache entries of a tree, in the order of their names, with
// the first element of each entry in the six-decimal form. An entry that is
// not a list beginning with a number is left out and its name added to
// `malformed`. A tree that is not a struct lists nothing.
std::vector<Entry> autopilotEntries(const XmlRpc::XmlRpcValue& tree, std::vector<std::string>* malformed);

// The text-valued system parameters of a tree, in the order of their names;
// the names of entries of another type go to `malformed`.
std::vector<Entry> systemEntries(const XmlRpc::XmlRpcValue& tree, std::vector<std::string>* malformed);

// ---- one look at both stores ----------------------------------------------

// What the parameter server holds for one name in the two stores.
struct StoreLookup
{
  bool system_found = false;         // the system entry P(name) is set
  XmlRpc::XmlRpcValue system_value;  // its value, when found
  bool autopilot_cached = false;     // the autopilot cache holds A(name)
};

// The master's answer to one of its methods, [code, status text, value]: the
// value when the code is 1 (as roscpp reads it), nothing for any other answer.
std::optional<XmlRpc::XmlRpcValue> masterValue(const XmlRpc::XmlRpcValue& answer);

// The argument of the master's "system.multicall" that asks, in one round
// trip, for the system entry ("getParam") and whether the autopilot cache
// holds the name ("hasParam"). Keys are resolved names.
XmlRpc::XmlRpcValue storeLookupCalls(const std::string& caller_id, const std::string& system_key,
                                     const std::string& autopilot_key);

// Reads the answer to storeLookupCalls(): one [answer] or fault per call. A
// call that failed or was refused counts as "not set", as with a call of its
// own. Empty when the answer does not have that form at all.
std::optional<StoreLookup> parseStoreLookup(const XmlRpc::XmlRpcValue& multicall_answer);

}  // namespace param_logic
}  // namespace param_api
