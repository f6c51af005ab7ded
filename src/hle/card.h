// CARD handlers: the console SDK's memory-card calls answered from the layer's card API.
#pragma once

namespace cardhle {

// Called once at start-up with the disc's game ID (six characters): its first four pick the
// region of the card paths that the layer's set-up calls build.
void startCards(const char* gameId);

}  // namespace cardhle
