// Placeholder: the synthesiser is being written.
#pragma once
