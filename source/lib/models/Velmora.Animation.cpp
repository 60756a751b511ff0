#include "lib/models/Velmora.Animation.h"

namespace velmora {

TVelmoraAnimation *TVelmoraAnimation::CreateEx(TVelmoraAnimationManager *manager) {
    auto *animation = new TVelmoraAnimation(manager != nullptr ? manager->Owner() : nullptr);
    animation->FManager = manager;
    return animation;
}

void TVelmoraAnimationManager::AddAnimation(const std::string & /*id*/, TVelmoraAnimation * /*animation*/) {}

void TVelmoraAnimationManager::Clear() {}

} // namespace velmora
