#include "platform/window.hpp"
