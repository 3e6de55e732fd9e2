#include "mail/mod.h"
