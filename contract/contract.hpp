#pragma once
#include "collection.hpp"
#include "formats.hpp"
#include "model.hpp"
#include "roles.hpp"
#include "services.hpp"
#include "types.hpp"
