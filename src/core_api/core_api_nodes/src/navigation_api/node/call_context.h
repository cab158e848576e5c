// Who is calling a handler. ROS callbacks build an external context from the
// caller id; only the node's own in-process sub-steps build a nested one, so
// claiming the node's caller id over ROS grants nothing. A nested call acts
// in the turn of the command it is a step of (flight/command_order.h).
#pragma once

#include <string>

#include "flight/command_order.h"

namespace navigation_api
{

class CallContext
{
 public:
  // A call that came in over ROS, with the caller id ROS reported.
  static CallContext external(const std::string& caller_id)
  {
    return CallContext(false, caller_id, flight_checks::CommandOrder::NO_TURN);
  }
  // The node's own sub-step, run in-process by the command of `turn`.
  static CallContext nested(const std::string& own_caller_id, flight_checks::CommandOrder::Turn turn)
  {
    return CallContext(true, own_caller_id, turn);
  }

  // Nested calls skip the command mutex that their caller already holds.
  bool is_nested() const { return nested_; }
  const std::string& caller_id() const { return caller_id_; }
  // The turn of the command a nested call is a step of.
  flight_checks::CommandOrder::Turn turn() const { return turn_; }

  // The REST bridge ("/rostful" or "/<ns>/rostful") is always asynchronous.
  bool is_rest_bridge(const std::string& global_namespace) const
  {
    return !nested_ && (caller_id_ == "/rostful" || caller_id_ == "/" + global_namespace + "/rostful");
  }

 private:
  CallContext(bool nested, const std::string& caller_id, flight_checks::CommandOrder::Turn turn)
      : nested_(nested), caller_id_(caller_id), turn_(turn)
  {}
  bool nested_;
  std::string caller_id_;
  flight_checks::CommandOrder::Turn turn_;
};

}  // namespace navigation_api
