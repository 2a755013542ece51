#include "synthesiser.hpp"
