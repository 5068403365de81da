#include "platform/gobject_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>

namespace qm::platform {
namespace {

guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GObjectPtr, ThreeWaysOfTakingOwnershipLeaveTheRightCount) {
  // adopt: the full reference of g_object_new becomes ours; nothing is added.
  GObject* plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(plain);  // the test's own, to watch the count after the owner is gone
  {
    auto adopted = GObjectPtr<GObject>::adopt(plain);
    EXPECT_EQ(ref_count(plain), 2u);
    // take_ref: a borrowed pointer gets a reference of its own.
    auto second = GObjectPtr<GObject>::take_ref(plain);
    EXPECT_EQ(ref_count(plain), 3u);
    auto moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(ref_count(plain), 3u);
  }
  EXPECT_EQ(ref_count(plain), 1u);
  g_object_unref(plain);

  // sink: a floating reference is claimed instead of adding one.
  GObject* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  ASSERT_TRUE(g_object_is_floating(floating));
  g_object_ref(floating);  // a normal reference; the floating one is still unclaimed
  {
    auto sunk = GObjectPtr<GObject>::sink(floating);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(ref_count(floating), 2u);
  }
  EXPECT_EQ(ref_count(floating), 1u);
  g_object_unref(floating);
}

TEST(GObjectPtr, MoveAssignReleasesTheOldObject) {
  GObject* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(first);
  auto owner = GObjectPtr<GObject>::adopt(first);
  owner = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  EXPECT_EQ(ref_count(first), 1u);
  g_object_unref(first);
}

int g_notified = 0;
void count_notify(GObject*, GParamSpec*, gpointer) { ++g_notified; }

TEST(SignalConnection, DisconnectsWhenItGoesAwayAndSurvivesItsInstance) {
  auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  g_notified = 0;
  {
    SignalConnection connection = connect_signal(object.get(), "notify", &count_notify, nullptr);
    g_signal_emit_by_name(object.get(), "notify", nullptr);
    EXPECT_EQ(g_notified, 1);
  }
  g_signal_emit_by_name(object.get(), "notify", nullptr);
  EXPECT_EQ(g_notified, 1);

  // An instance finalized before its connection: the connection forgets it without touching it.
  SignalConnection late = connect_signal(object.get(), "notify", &count_notify, nullptr);
  object.reset();
  late.disconnect();
  SUCCEED();
}

struct Counter {
  int calls = 0;
  void on_notify(GObject*, GParamSpec*) { ++calls; }
};

TEST(SignalConnection, ConnectsAMemberFunction) {
  auto object = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  Counter counter;
  SignalConnection connection = connect_method<&Counter::on_notify>(object.get(), "notify", &counter);
  g_signal_emit_by_name(object.get(), "notify", nullptr);
  g_signal_emit_by_name(object.get(), "notify", nullptr);
  EXPECT_EQ(counter.calls, 2);
}

TEST(SourceId, RemovesItsSourceUnlessReleased) {
  auto never = +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  guint id = g_timeout_add_seconds(3600, never, nullptr);
  { SourceId owner(id); }
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, id), nullptr);

  guint kept = g_timeout_add_seconds(3600, never, nullptr);
  {
    SourceId owner(kept);
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_NE(g_main_context_find_source_by_id(nullptr, kept), nullptr);
  g_source_remove(kept);
}

TEST(GErrorPtr, OutParameterAndMessage) {
  GErrorPtr error;
  EXPECT_FALSE(error);
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "gone");
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "gone");
  // Asking for the out-parameter again frees the old error first.
  g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "again");
  EXPECT_EQ(error.message(), "again");
}

TEST(GVariantPtr, SinksAFloatingVariant) {
  GVariant* value = g_variant_new_int32(7);
  ASSERT_TRUE(g_variant_is_floating(value));
  auto owner = GVariantPtr::sink(value);
  EXPECT_FALSE(g_variant_is_floating(owner.get()));
  EXPECT_EQ(g_variant_get_int32(owner.get()), 7);
}

}  // namespace
}  // namespace qm::platform
