#pragma once
#include "collection.hpp"
#include "model.hpp"
#include "roles.hpp"
#include "services.hpp"
#include "types.hpp"
