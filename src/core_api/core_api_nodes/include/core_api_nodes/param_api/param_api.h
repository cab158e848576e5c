// knobkeeper: the system's parameter node. Serves the `param/` services over
// the system parameters ("/" + ns + "/parameters/zarl/") and the autopilot
// parameter cache ("/" + ns + "/parameters/autopilot/"), keeps both in the
// saved parameter file, and announces every set and create on
// "parameter_updated".
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <ros/ros.h>
#include <std_msgs/Bool.h>
#include <xmlrpcpp/XmlRpcValue.h>

#include <core_api/ParamCreate.h>
#include <core_api/ParamDelete.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetAll.h>
#include <core_api/ParamGetGlobalNamespace.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamReset.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/ParamGet.h>
#include <mavros_msgs/ParamPull.h>
#include <mavros_msgs/ParamPush.h>
#include <mavros_msgs/ParamSet.h>
#include <mavros_msgs/State.h>

#include "core_api_nodes/param_api/param_file.h"
#include "core_api_nodes/param_api/store_reader.h"
#include "core_api_nodes/persistent_service_client.h"

namespace param_api
{

// The "param_files" folder of the core_api package; empty when the package
// cannot be found.
std::string defaultParamFolder();

// Puts the saved parameter file back into the parameter server under
// "/" + ns + "/parameters" when it exists and matches its checksum. Called
// by main before the node is built, so that the save after boot complete
// keeps what the user saved; ROS must be started already (a node handle that
// lives as long as the program), so that its log lines reach /rosout.
// Returns true when the file was loaded.
bool loadSavedParameters(const std::string& param_folder);

}  // namespace param_api

class ParamAPI
{
 public:
  // tools: the programs that write and check the parameter file, with their
  // time limits (the installed rosparam and md5sum unless a test says otherwise).
  explicit ParamAPI(const std::string& param_folder = param_api::defaultParamFolder(),
                    const param_api::ParamFileTools& tools = param_api::ParamFileTools());
  ~ParamAPI();

  ParamAPI(const ParamAPI&) = delete;
  ParamAPI& operator=(const ParamAPI&) = delete;

  // Launch settings, read once at start.
  struct param
  {
    std::string global_namespace;  // "/global_namespace", empty when absent
    bool is_dji = false;           // "~is_dji"
  };

  // The two parameter trees as one operation read them from the stores.
  struct param_list
  {
    XmlRpc::XmlRpcValue autopilot_tree;
    XmlRpc::XmlRpcValue system_tree;
  };

 private:
  // ---- callbacks ------------------------------------------------------------
  bool paramSetCb(core_api::ParamSet::Request& req, core_api::ParamSet::Response& res);
  bool paramGetCb(core_api::ParamGet::Request& req, core_api::ParamGet::Response& res);
  bool paramGetAllCb(core_api::ParamGetAll::Request& req, core_api::ParamGetAll::Response& res);
  bool paramSaveCb(core_api::ParamSave::Request& req, core_api::ParamSave::Response& res);
  bool paramCreateCb(core_api::ParamCreate::Request& req, core_api::ParamCreate::Response& res);
  bool paramDeleteCb(core_api::ParamDelete::Request& req, core_api::ParamDelete::Response& res);
  bool paramResetCb(core_api::ParamReset::Request& req, core_api::ParamReset::Response& res);
  bool paramLoadCb(core_api::ParamLoad::Request& req, core_api::ParamLoad::Response& res);
  bool paramGetGlobalNamespaceCb(core_api::ParamGetGlobalNamespace::Request& req,
                                 core_api::ParamGetGlobalNamespace::Response& res);
  void vehicleStateCb(const mavros_msgs::State::ConstPtr& msg);
  void bootCompleteCb(const std_msgs::Bool::ConstPtr& msg);

  // ---- operations -----------------------------------------------------------
  // The services' work, also run in-process by load, reset, boot complete
  // and start-up. The file operations expect file_mutex_ to be held.
  void param_init();
  bool set_param(const std::string& name, const std::string& value, core_api::ParamSet::Response& res);
  bool get_param(const std::string& name, core_api::ParamGet::Response& res);
  bool create_param(const std::string& name, const std::string& value, core_api::ParamCreate::Response& res);
  bool save_params(core_api::ParamSave::Response& res);
  bool load_params(core_api::ParamLoad::Response& res);
  bool reset_params(core_api::ParamReset::Response& res);
  // Turns the autopilot's automatic parameter saving back on after a load
  // that never finished (the process stopped half-way).
  void restore_auto_save_after_unfinished_load();

  // The bridge's services, over connections kept open between calls
  // (persistent_service_client.h): a caller sees the answers of a client
  // made for each call, a restarted bridge included.
  struct BridgeClients
  {
    explicit BridgeClients(const ros::NodeHandle& nh)
        : param_get(nh, "mavros/param/get"),
          param_set(nh, "mavros/param/set"),
          param_pull(nh, "mavros/param/pull"),
          param_push(nh, "mavros/param/push"),
          command(nh, "mavros/cmd/command")
    {}
    core_api_nodes::PersistentServiceClient<mavros_msgs::ParamGet> param_get;
    core_api_nodes::PersistentServiceClient<mavros_msgs::ParamSet> param_set;
    core_api_nodes::PersistentServiceClient<mavros_msgs::ParamPull> param_pull;
    core_api_nodes::PersistentServiceClient<mavros_msgs::ParamPush> param_push;
    core_api_nodes::PersistentServiceClient<mavros_msgs::CommandLong> command;
  };

  // ---- helpers --------------------------------------------------------------
  // What both stores hold for a name, in one round trip to the master.
  param_api::param_logic::StoreLookup look_up(const std::string& name);
  std::string system_name(const std::string& name) const;     // P(name)
  std::string autopilot_name(const std::string& name) const;  // A(name)
  XmlRpc::XmlRpcValue read_tree(const std::string& name) const;
  bool store_usable() const;
  bool holds_auto_save_param() const;  // the autopilot cache holds COM_AUTOS_PAR
  bool counts_as_px4();
  bool load_file(std::string* error);
  void set_all_from(const XmlRpc::XmlRpcValue& system_tree);
  void announce(const std::string& name);
  bool send_storage_command(float param1);

  // ---- wiring ---------------------------------------------------------------
  ros::NodeHandle nh_;
  ros::AsyncSpinner spinner_;
  ros::ServiceServer set_srv_, get_srv_, get_all_srv_, save_srv_, create_srv_, delete_srv_, reset_srv_, load_srv_,
      global_namespace_srv_;
  ros::Publisher updated_pub_;
  ros::Subscriber boot_complete_sub_, state_sub_;
  BridgeClients bridge_;           // thread-safe
  param_api::StoreReader stores_;  // thread-safe

  // ---- state ----------------------------------------------------------------
  struct param param_;  // written only in the constructor
  bool namespace_plain_ = false;
  std::string params_root_;  // "/" + ns + "/parameters"
  param_api::ParamFile file_;

  // Guards last_state_, written by vehicleStateCb, read by save and boot complete.
  std::mutex state_mutex_;
  mavros_msgs::State::ConstPtr last_state_;  // guarded by state_mutex_

  // Serialises save, load, reset and the boot-complete save: the parameter
  // file, its checksum and the sequences of nested sets and saves.
  std::mutex file_mutex_;
};
