// Small move-only owners for GLib, GObject, GTK and WebKit references, and a typed signal-connect helper.
//
// Every reference the program holds lives in one of these. A GObject owner is made in one of three
// explicit ways, because the three situations differ and mixing them up leaks or double-frees:
//   GObjectPtr<T>::adopt(p)     the caller already owns a full reference (most *_new functions);
//   GObjectPtr<T>::take_ref(p)  the caller borrows p (a getter's result) and wants its own reference;
//   GObjectPtr<T>::sink(p)      p may carry a floating reference (GtkWidget, GVariant) that we claim.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace qm::platform {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;

  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  static GObjectPtr take_ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  static GObjectPtr sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~GObjectPtr() { reset(); }

  // A second owner of the same object, with a reference of its own.
  GObjectPtr share() const { return take_ref(object_); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives the reference up to the caller (for APIs that take ownership).
  T* release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owner of a GError; `message()` turns it into text for a qm::Error.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  GErrorPtr& operator=(GErrorPtr&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  ~GErrorPtr() { reset(); }

  // For out-parameters: `f(..., err.out())`. Clears any error held before.
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ != nullptr && error_->message ? error_->message : ""; }
  void reset() {
    if (error_ != nullptr) g_error_free(std::exchange(error_, nullptr));
  }

 private:
  GError* error_ = nullptr;
};

// Owner of a g_malloc'd string (or any g_free'd block).
class GCharPtr {
 public:
  GCharPtr() = default;
  static GCharPtr adopt(gchar* text) { return GCharPtr(text); }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  GCharPtr(GCharPtr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  GCharPtr& operator=(GCharPtr&& other) noexcept {
    if (this != &other) {
      g_free(text_);
      text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
  }
  ~GCharPtr() { g_free(text_); }

  const gchar* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  std::string str() const { return text_ != nullptr ? std::string(text_) : std::string(); }

 private:
  explicit GCharPtr(gchar* text) : text_(text) {}
  gchar* text_ = nullptr;
};

// Owner of a GVariant reference. Variants are often floating when created; `sink` claims them.
class GVariantPtr {
 public:
  GVariantPtr() = default;
  static GVariantPtr adopt(GVariant* value) { return GVariantPtr(value); }
  static GVariantPtr take_ref(GVariant* value) { return GVariantPtr(value ? g_variant_ref(value) : nullptr); }
  static GVariantPtr sink(GVariant* value) {
    return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr);
  }
  GVariantPtr(const GVariantPtr&) = delete;
  GVariantPtr& operator=(const GVariantPtr&) = delete;
  GVariantPtr(GVariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GVariantPtr& operator=(GVariantPtr&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ~GVariantPtr() { reset(); }

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  GVariant* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (value_ != nullptr) g_variant_unref(std::exchange(value_, nullptr));
  }

 private:
  explicit GVariantPtr(GVariant* value) : value_(value) {}
  GVariant* value_ = nullptr;
};

// Owner of a GBytes reference.
class GBytesPtr {
 public:
  GBytesPtr() = default;
  static GBytesPtr adopt(GBytes* bytes) { return GBytesPtr(bytes); }
  static GBytesPtr take_ref(GBytes* bytes) { return GBytesPtr(bytes ? g_bytes_ref(bytes) : nullptr); }
  GBytesPtr(const GBytesPtr&) = delete;
  GBytesPtr& operator=(const GBytesPtr&) = delete;
  GBytesPtr(GBytesPtr&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  GBytesPtr& operator=(GBytesPtr&& other) noexcept {
    if (this != &other) {
      reset();
      bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
  }
  ~GBytesPtr() { reset(); }

  GBytes* get() const { return bytes_; }
  explicit operator bool() const { return bytes_ != nullptr; }
  void reset() {
    if (bytes_ != nullptr) g_bytes_unref(std::exchange(bytes_, nullptr));
  }

 private:
  explicit GBytesPtr(GBytes* bytes) : bytes_(bytes) {}
  GBytes* bytes_ = nullptr;
};

// Owner of a GKeyFile.
struct GKeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

// Owner of a main-context source id: removes the source when it goes away, unless released first
// (a source that removed itself by returning G_SOURCE_REMOVE must be released, not removed again).
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceId() { reset(); }

  guint get() const { return id_; }
  guint release() { return std::exchange(id_, 0); }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }

 private:
  guint id_ = 0;
};

// A signal connection that disconnects when it goes away. It watches its instance weakly, so an
// instance finalized first is simply forgotten instead of being touched after its death.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler_id) : handler_id_(handler_id) {
    g_weak_ref_init(&instance_, instance);
    engaged_ = true;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { move_from(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      move_from(other);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  gulong id() const { return handler_id_; }
  void disconnect() {
    if (!engaged_) return;
    if (gpointer instance = g_weak_ref_get(&instance_)) {
      if (g_signal_handler_is_connected(instance, handler_id_))
        g_signal_handler_disconnect(instance, handler_id_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&instance_);
    engaged_ = false;
  }

 private:
  void move_from(SignalConnection& other) {
    engaged_ = std::exchange(other.engaged_, false);
    handler_id_ = std::exchange(other.handler_id_, 0);
    if (engaged_) {
      gpointer instance = g_weak_ref_get(&other.instance_);
      g_weak_ref_init(&instance_, instance);
      if (instance) g_object_unref(instance);
      g_weak_ref_clear(&other.instance_);
    }
  }
  GWeakRef instance_{};
  gulong handler_id_ = 0;
  bool engaged_ = false;
};

// Connects a plain function (or a captureless lambda, converted with unary +) to a signal. The
// function's parameter list must match the signal's C signature, ending with the user-data pointer.
template <class R, class... Args>
[[nodiscard]] SignalConnection connect_signal(gpointer instance, const char* signal, R (*handler)(Args...),
                                              gpointer data, GConnectFlags flags = GConnectFlags(0)) {
  gulong id =
      g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, flags);
  return SignalConnection(instance, id);
}

namespace detail {
template <auto Method, class Sig>
struct MethodTrampoline;
template <auto Method, class C, class R, class Instance, class... Args>
struct MethodTrampoline<Method, R (C::*)(Instance*, Args...)> {
  static R call(Instance* instance, Args... args, gpointer self) {
    return (static_cast<C*>(self)->*Method)(instance, args...);
  }
};
}  // namespace detail

// Connects a member function `R C::method(Instance*, Args...)` of `self` to a signal. The connection
// must not outlive `self`; keep it as a member of `self`.
template <auto Method, class C>
[[nodiscard]] SignalConnection connect_method(gpointer instance, const char* signal, C* self) {
  using Trampoline = detail::MethodTrampoline<Method, decltype(Method)>;
  return connect_signal(instance, signal, &Trampoline::call, self);
}

}  // namespace qm::platform
