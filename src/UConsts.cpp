/*
 * Defines the two path prefixes; each backslash is doubled by escaping.
 */
#include "UConsts.h"

const Text LongPathPrefix = u"\\\\?\\";
const Text LongUncPrefix = u"\\\\?\\UNC\\";
