#include "services/update_state.h"

#include "services/update_service.h"

UpdateState::UpdateState() : UpdateState(std::make_unique<UpdateService>()) {}

UpdateState::UpdateState(std::unique_ptr<UpdateService> service) : _service(std::move(service)) {}

UpdateState::~UpdateState() = default;
