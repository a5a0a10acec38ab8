// python/module/event_objects.h: the Python objects a handler receives. ondrel.User owns
// a reference to its user object and may be kept. Decision, FileRequest, DirItem and
// Command point at the engine's by-reference arguments only while their handler runs;
// afterwards (or from another thread) every use raises RuntimeError, so no freed engine
// memory is ever touched. HandleSlot lends one such wrapper per event and keeps it for
// the next event when the handler kept no reference, so a listing of many entries makes
// its DirItem once. Everything here runs with the GIL on the server's thread.
#pragma once

#include <pybind11/pybind11.h>

#include <thread>

#include "ondrel/server.hpp"

namespace ondrel::python {

// Makes ondrel.User, Decision, FileRequest, DirItem and Command part of the module.
void BindEventObjects(pybind11::module_& module);

// Throws RuntimeError unless called on owner.
void CheckThread(std::thread::id owner, const char* what);

// ondrel.User: a counted reference to one client's user object.
class UserObject {
 public:
  explicit UserObject(const User& user) : user_(user) {}
  User& Get();
  IFtpUser* Raw() const { return user_.raw(); }

 private:
  User user_;
  std::thread::id owner_ = std::this_thread::get_id();
};

// The engine object an event handle points at while its handler runs.
template <typename Target>
class EventHandle {
 public:
  Target& Get() const {
    if (target_ == nullptr)
      throw std::runtime_error("this event object is no longer valid: its handler returned");
    CheckThread(owner_, "an event object");
    return *target_;
  }
  void Attach(Target* target) { target_ = target; }
  void Detach() { target_ = nullptr; }

 private:
  Target* target_ = nullptr;
  std::thread::id owner_ = std::this_thread::get_id();
};

using DecisionHandle = EventHandle<Decision>;
using DirItemHandle = EventHandle<DirItem>;
using CommandHandle = EventHandle<Command>;

// ondrel.FileRequest is an ondrel.Decision with a file name.
class FileRequestHandle : public DecisionHandle {
 public:
  // Get() makes the validity and thread checks; the decision lent is always a request.
  FileRequest& Request() const { return static_cast<FileRequest&>(DecisionHandle::Get()); }
};

// The wrapper of one kind of event handle that a server lends to its handlers.
template <typename Handle>
class HandleSlot {
 public:
  // One lending of a wrapper attached to target, for the length of one handler call. A
  // nested event (a handler that pumps) gets a wrapper of its own.
  class Lease {
   public:
    template <typename Target>
    Lease(HandleSlot& slot, Target* target) : slot_(slot) {
      if (!slot_.isBusy_) {
        if (!slot_.kept_) slot_.kept_ = Make(&slot_.keptHandle_);
        slot_.isBusy_ = true;
        isKept_ = true;
        object_ = slot_.kept_;
        handle_ = slot_.keptHandle_;
      } else {
        own_ = Make(&handle_);
        object_ = own_;
      }
      handle_->Attach(target);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Detaches the wrapper; the slot keeps it only when nobody else holds a reference.
    ~Lease() {
      handle_->Detach();
      if (!isKept_) return;
      slot_.isBusy_ = false;
      if (slot_.kept_.ref_count() > 1) slot_.kept_ = pybind11::object();
    }
    PyObject* Object() const { return object_.ptr(); }

   private:
    static pybind11::object Make(Handle** handle) {
      pybind11::object made = pybind11::cast(Handle{}, pybind11::return_value_policy::move);
      *handle = made.cast<Handle*>();
      return made;
    }

    HandleSlot& slot_;
    pybind11::object own_;
    pybind11::handle object_;
    Handle* handle_ = nullptr;
    bool isKept_ = false;
  };

 private:
  pybind11::object kept_;
  Handle* keptHandle_ = nullptr;
  bool isBusy_ = false;
};

// The ondrel.User of the last client an event named, kept so that the many events of
// one client (a listing's entries) share one wrapper. Holding it keeps that user object
// alive until another client's event or Clear().
class UserCache {
 public:
  PyObject* Wrap(const User& user);
  void Clear() {
    wrapper_ = pybind11::object();
    raw_ = nullptr;
  }

 private:
  pybind11::object wrapper_;
  IFtpUser* raw_ = nullptr;
};

}  // namespace ondrel::python
