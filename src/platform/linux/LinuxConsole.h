// The Linux layer's console.
#pragma once

// Called by StartPlatform, once the locale is set.
void StartConsole();
