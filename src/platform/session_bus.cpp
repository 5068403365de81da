#include "platform/session_bus.h"

namespace qm::platform {

GObjectPtr<GDBusConnection> session_bus() {
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  // The shared connection's default is to end the process when the bus closes; a desktop service
  // losing its bus is no reason for the window to vanish.
  if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

}  // namespace qm::platform
