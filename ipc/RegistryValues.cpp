/*
 * Carries out a requested reset of the network settings, detecting the request by whether reading
 * its value throws.
 */
#include "ipc/RegistryValues.h"

#include "ipc/RegistryAccessor.h"

namespace RegistryValues {

bool ApplyResetNetworkSettings(IRegistryAccessor& accessor) {
  try {
    accessor.ReadMachineString(kResetNetworkSettings);
  } catch (const ExRegistryError&) {
    return false;
  }
  for (const DwordValue& value : kNetworkValues) {
    accessor.TryDeleteUserValue(value.name);
  }
  // Deleted last, so a reset cut short before this point is still requested at the next start.
  accessor.TryDeleteMachineValue(kResetNetworkSettings);
  return true;
}

}  // namespace RegistryValues
