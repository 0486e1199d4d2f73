#pragma once
// The agent's data folder and its files: agent-state.json and local-session.json, written whole and
// atomically with an administrators-only list.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace agent {

// A failure the agent reports as text and an exit code; never for programming faults.
struct AgentFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string toUtf8(std::wstring_view text);
std::wstring toWide(std::string_view text);
// The system's English message for a Windows code, without the trailing line end.
std::string windowsMessage(DWORD code);
// "what: message" for the last Windows error.
AgentFailure windowsFailure(const std::string& what, DWORD code = GetLastError());

// %ProgramData%\Velkast\QEL, created (with an administrators-only list) when missing.
std::wstring dataFolder();
std::wstring dataPath(const wchar_t* name);

// False when the file does not exist. Files larger than `limit` are refused.
bool readWholeFile(const std::wstring& path, std::string& out, std::size_t limit);
// Replaces the file in one move: a reader sees the old or the new content, never a part.
void writeProtectedFile(const std::wstring& path, std::string_view content);

// agent-state.json: an empty object when the file does not exist.
nlohmann::ordered_json readAgentState();
void writeAgentState(const nlohmann::ordered_json& state);

}  // namespace agent
