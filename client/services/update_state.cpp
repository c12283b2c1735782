/*
 * Constructors and destructor sit here because the header only forward-declares UpdateService,
 * which the owning pointer needs complete.
 */
#include "services/update_state.h"

#include "services/update_service.h"

UpdateState::UpdateState(Installer installer)
    : UpdateState(std::make_unique<UpdateService>(), installer) {}

UpdateState::UpdateState(std::unique_ptr<UpdateService> service, Installer installer)
    : _service(std::move(service)), _installer(installer) {}

UpdateState::~UpdateState() = default;
