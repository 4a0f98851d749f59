// The two ways a decision reaches a held request: `decide` (allow, always,
// deny) and `answer_question`. The UI commands ("app"), the team relay loop
// ("team") and the phone relay loop ("phone") call them with their channel word.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/decision.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char kAnswerThroughQuestion[] = "질문은 answer_question 으로 답해요";
inline constexpr const char kRequestAlreadyOver[] =
    "이미 끝난 요청이에요(터미널에서 처리됐거나 시간이 지났어요)";
inline constexpr const char kRequestEndedMeanwhile[] = "이미 끝난 요청이에요(터미널에서 처리됨)";
inline constexpr const char kPickAnAnswer[] = "답을 골라 주세요";
inline constexpr const char kQuestionAlreadyOver[] =
    "이미 끝난 질문이에요(터미널에서 답했거나 시간이 지났어요)";
inline constexpr const char kQuestionEndedMeanwhile[] = "이미 끝난 질문이에요(터미널에서 답함)";

// Settles held request `req_id` with `kind` through channel `via`; on success
// the request leaves its queue and one journal entry is written. Takes the
// waiters lock, then the sessions lock, then the journal lock, one at a time.
// Any thread but the server's.
Status decide(Core& core, AppHandle& app, uint64_t req_id, DecisionKind kind, std::string_view via);

// Answers held question `req_id` with `answers` (an object, passed on as
// given) through channel `via`. Same locks and threads as `decide`.
Status answer_question(Core& core, AppHandle& app, uint64_t req_id, const OJson& answers,
                       std::string_view via);

}  // namespace velmora
