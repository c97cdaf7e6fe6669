// A folder listing that ends however its scope is left.
#pragma once

#include "platform/Platform.h"

struct ListingScope {
  FolderListing* listing = nullptr;
  ListingScope() = default;
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;
  ~ListingScope() { EndListing(listing); }
};
