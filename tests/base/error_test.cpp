/*
 * Checks that an error's text and its identity are separate things: wrapping or tagging changes
 * the text while is() still finds the cause or kind. Cancellation relies on this, as it is
 * recognised by one shared sentinel.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/cancel.h"

namespace vandrel {
namespace {

TEST(Error, WrapKeepsTextAndIdentityOfCause) {
  Error cause("disk full");
  Error wrapped = Error::wrap("create destination /x", cause);
  EXPECT_EQ(wrapped.text(), "create destination /x: disk full");
  EXPECT_TRUE(wrapped.is(cause));
  // Identity runs one way, from the wrapper to its cause.
  EXPECT_FALSE(cause.is(wrapped));
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  Error lookalike("context canceled");
  EXPECT_FALSE(lookalike.is(ErrCanceled()));
  EXPECT_TRUE(Error::wrap("apply", ErrCanceled()).is(ErrCanceled()));
  EXPECT_EQ(ErrCanceled(), ErrCanceled());
}

TEST(Error, TaggedKeepsItsOwnTextAndTheIdentityOfItsKind) {
  const Error kind("target is in use");
  const Error tagged = Error::tagged("target /albums is in use", kind);
  EXPECT_EQ(tagged.text(), "target /albums is in use");
  EXPECT_TRUE(tagged.is(kind));
  EXPECT_TRUE(Error::wrap("apply", tagged).is(kind));
  EXPECT_FALSE(tagged.is(ErrCanceled()));
  // The same text as the tagged error, but built without the kind, so it does not match.
  EXPECT_FALSE(Error("target /albums is in use").is(kind));
  EXPECT_FALSE(kind.is(tagged));
}

TEST(Error, CheckCanceledFollowsToken) {
  std::stop_source source;
  // Success holds a value here; only a requested stop turns the status into an error.
  EXPECT_TRUE(checkCanceled(source.get_token()).has_value());
  source.request_stop();
  auto status = checkCanceled(source.get_token());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().is(ErrCanceled()));
}

}  // namespace
}  // namespace vandrel
