#pragma once
// An update check's source that answers from a record, for the tests of what the windows make of it.

#include <utility>

#include "manager/ui/UpdateCheck.h"

namespace HVXUiTesting {

class FixedApplicationInformation final : public HVXUi::ApplicationInformationSource {
 public:
  explicit FixedApplicationInformation(HVXClient::Records::ApplicationInformation information)
      : m_information(std::move(information)) {}
  HVXClient::Records::ApplicationInformation Fetch() override { return m_information; }

 private:
  const HVXClient::Records::ApplicationInformation m_information;
};

}  // namespace HVXUiTesting
