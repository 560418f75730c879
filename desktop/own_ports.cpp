#include "own_ports.h"

#include "port_device.h"

#include <stdexcept>

namespace vantrel::test_support {

OwnPortsOnly::OwnPortsOnly()
{
    // Without a folder of its own, the user's file in HOME would count again.
    if (!m_configuration.isValid())
        throw std::runtime_error("no private configuration folder: " + m_configuration.errorString().toStdString());
    qunsetenv(kDeviceVariable);
    qputenv("XDG_CONFIG_HOME", m_configuration.path().toLocal8Bit());
}

} // namespace vantrel::test_support
