/*
 * Tests the undo history of a session: changes pushed within a short time of each other merge into
 * one state, and undo, redo and select move through the states. The tests also cover a push that
 * cuts off the states after the current one, settings that history leaves alone, trimming,
 * propagating a value into every state, and copying a session. A fixture swaps the settings clock
 * for a counter the tests advance by hand, so merges depend only on the times they set.
 */
#include "settings/parameter_schema.h"
#include "settings/session.h"
#include "engine/values/value_clock.h"

#include <gtest/gtest.h>

namespace {

// Keys of the settings the tests change; the names only look up ids from the schema.
constexpr uint64_t kStvN = ParamIdOf("stvN");
constexpr uint64_t kStvO = ParamIdOf("stvO");
constexpr uint64_t kPdNo = ParamIdOf("pdNo");

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock is swapped for `now_` so that merge timing is set by the test; the old clock
        // comes back in TearDown.
        previous_ = SetSettingsClock([this] { return now_; });
        CSKApplicationMeta().RegisterParameters(*session_.GetValueList());
        history_ = session_.GetHistory();
        // The initial values are what Select(-1) restores, so they are taken from the list after
        // registration, before any change.
        history_->GetInitialValues().AssignFromValueList(*session_.GetValueList());
    }
    void TearDown() override { SetSettingsClock(previous_); }

    // Changes one setting in the session and records the state.
    void Change(uint64_t key, int32_t value) {
        CSDKValueList& list = *session_.GetValueList();
        list.SetValue(key, value);
        CHistoryEntry state;
        HistoryChange change;
        change.newValue.AssignData(*list.Find(key));
        state.changes.push_back(change);
        state.values.AssignFromValueList(list);
        history_->Push(state);
    }
    int32_t Value(uint64_t key) const { return session_.GetValueList()->GetValue(key); }

    CSession session_;
    CHistory* history_ = nullptr;
    // Milliseconds on the swapped clock; the tests add 100, 500 or 1000 to place changes inside or
    // outside the merge window.
    uint64_t now_ = 1700000000000;
    std::function<uint64_t()> previous_;
};

TEST_F(HistoryTest, QuickChangesMergeIntoOneState) {
    const uint64_t keys[] = {kStvN, kStvO, kStvN, kStvO, kStvN};
    // Five changes 100 ms apart alternate between the two keys with values 1 to 5. They end as one
    // state holding one change per key, with the latest value of each (stvN 5, stvO 4), timed at
    // the last push, 400 ms after the first.
    for (int i = 0; i < 5; ++i, now_ += 100) Change(keys[i], i + 1);
    ASSERT_EQ(history_->size(), 1u);
    const CHistoryEntry& state = (*history_)[0];
    ASSERT_EQ(state.changes.size(), 2u);
    EXPECT_EQ(state.changes[0].newValue.GetValue(), 5);
    EXPECT_EQ(state.changes[1].newValue.GetValue(), 4);
    EXPECT_EQ(state.time, 1700000000400u);
}

TEST_F(HistoryTest, MergeWindowCountsFromTheLatestChange) {
    struct Case {
        uint64_t step;
        int changes;
        size_t states;
    };
    // Changes 600 apart never merge (5 states). 31 changes 100 apart stay one state although they
    // span 3000 ms, so the window counts from the latest change. 500 still merges and 501 does
    // not.
    const Case cases[] = {{600, 5, 5}, {100, 31, 1}, {500, 4, 1}, {501, 3, 3}};
    for (const Case& c : cases) {
        // The expected counts start from an empty history, so Trim(-1) must leave no state; the
        // extra 10 s afterwards keeps each case from merging into the one before.
        history_->Trim(-1);
        for (int i = 0; i < c.changes; ++i, now_ += c.step) Change(kStvN, i % 20);
        EXPECT_EQ(history_->size(), c.states) << c.step;
        now_ += 10000;
    }
}

TEST_F(HistoryTest, UndoRedoSelectAndBranching) {
    // Pushes five states 1000 ms apart, too far apart to merge, with values 1 to 5 at indexes 0 to
    // 4.
    for (int i = 1; i <= 5; ++i, now_ += 1000) Change(kStvN, i);
    EXPECT_EQ(history_->GetCurrent(), 4);
    EXPECT_FALSE(history_->Redo(1));
    EXPECT_FALSE(history_->Select(4));  // already current
    // Going from index 4 to index 2 restores the snapshot that holds value 3.
    EXPECT_TRUE(history_->Undo(2));
    EXPECT_EQ(Value(kStvN), 3);
    EXPECT_TRUE(history_->CanRedo());
    // A push at index 2 drops indexes 3 and 4 and appends, so 4 states remain and the new one is
    // current at index 3.
    Change(kStvN, 9);  // drops states 3 and 4
    EXPECT_EQ(history_->size(), 4u);
    EXPECT_EQ(history_->GetCurrent(), 3);

    // Index -1 is the initial values, where stvN was 0 and nothing is left to undo; -2 and 4 are
    // out of range here, since 4 states remain.
    EXPECT_TRUE(history_->Select(-1));
    EXPECT_EQ(Value(kStvN), 0);
    EXPECT_FALSE(history_->CanUndo());
    EXPECT_FALSE(history_->Undo(1));
    EXPECT_FALSE(history_->Select(-2));
    EXPECT_FALSE(history_->Select(4));
    // Two redos from -1 reach index 1, whose snapshot holds value 2.
    EXPECT_TRUE(history_->Redo(2));
    EXPECT_EQ(Value(kStvN), 2);

    history_->Select(-1);
    now_ += 1000;
    Change(kStvO, 3);  // a push at the initial state drops every state
    EXPECT_EQ(history_->size(), 1u);
    EXPECT_EQ(history_->GetCurrent(), 0);

    CHistory empty;
    // With no states there is nothing to select, not even the initial values.
    EXPECT_FALSE(empty.Select(-1));
}

TEST_F(HistoryTest, FlaggedSettingsKeepTheirValues) {
    Change(kStvN, 4);
    now_ += 1000;
    Change(kPdNo, 40);             // Output Options: excluded from history contexts
    Change(ParamIdOf("skSa"), 2);  // mask settings: flagged, but undone all the same
    ASSERT_TRUE(history_->Undo(1));
    EXPECT_EQ(Value(kPdNo), 40);
    EXPECT_EQ(Value(ParamIdOf("skSa")), 0);
    EXPECT_EQ(Value(kStvN), 4);
    // The flag words are checked as given: 0x10 alone, and together with 0x100000, is restored;
    // 0x100000 alone and 0x01 are not.
    EXPECT_TRUE(CHistory::RestoredByHistory(0));
    EXPECT_TRUE(CHistory::RestoredByHistory(0x10));
    EXPECT_TRUE(CHistory::RestoredByHistory(0x1000000));
    EXPECT_FALSE(CHistory::RestoredByHistory(0x100000));
    EXPECT_FALSE(CHistory::RestoredByHistory(0x01));
    EXPECT_TRUE(CHistory::RestoredByHistory(0x100010));
}

TEST_F(HistoryTest, TrimAndPropagate) {
    for (int i = 1; i <= 3; ++i, now_ += 1000) Change(kStvN, i);
    // From three states at current 2, Trim(1) leaves 2 states with current 1; Trim(5) leaves
    // current at -1.
    history_->Trim(1);
    EXPECT_EQ(history_->size(), 2u);
    EXPECT_EQ(history_->GetCurrent(), 1);
    history_->Trim(5);
    EXPECT_EQ(history_->GetCurrent(), -1);

    for (int i = 1; i <= 2; ++i, now_ += 1000) Change(kStvN, i);
    (*history_)[0].values.Entries().clear();
    session_.GetValueList()->SetValue(kPdNo, 55);
    history_->PropagateValue(kPdNo);
    history_->PropagateValue(ParamIdOf("skMv"));  // not in the list: nothing happens
    for (const CHistoryEntry& state : *history_) {
        ASSERT_NE(state.values.Find(kPdNo), nullptr);
        EXPECT_EQ(state.values.Find(kPdNo)->GetValue(), 55);
    }
    EXPECT_EQ(history_->GetInitialValues().Find(kPdNo)->GetValue(), 55);
}

TEST_F(HistoryTest, SessionCopiesAreIndependent) {
    Change(kStvN, 6);
    // The copy gets its own values and its own history; changing or selecting in it must leave the
    // original's value at 6.
    CSession copy(session_);
    copy.GetValueList()->SetValue(kStvN, 8);
    EXPECT_EQ(Value(kStvN), 6);
    // The copy's history works on the copy's values.
    ASSERT_TRUE(copy.GetHistory()->Select(-1));
    EXPECT_EQ(copy.GetValueList()->GetValue(kStvN), 0);
    EXPECT_EQ(Value(kStvN), 6);

    CSession fresh;
    CSession freshCopy(fresh);
    EXPECT_EQ(freshCopy.GetHistory()->GetCurrent(), -1);
    EXPECT_TRUE(freshCopy.GetHistory()->GetInitialValues().empty());
    // Setting the list and previews from the session's own objects must leave an empty list empty.
    fresh.SetValueList(*fresh.GetValueList());
    fresh.SetPreviews(*fresh.GetPreviews());
    EXPECT_TRUE(fresh.GetValueList()->empty());

    CSession assigned;
    // The assigned session undoes on its own values: the original still reads 6 afterwards.
    assigned = session_;
    ASSERT_TRUE(assigned.GetHistory()->Select(-1));
    EXPECT_EQ(Value(kStvN), 6);
}

}  // namespace
