export function Welcome() {
  return (
    <section className="onboarding-step" data-step-page="welcome">
      <div className="logo-square" aria-hidden="true">
        <img src="/murmurscope.logo.svg" alt="" width={20} height={20} />
      </div>
      <h1>Capture every conversation.</h1>
      <p>Let’s get you set up.</p>
    </section>
  );
}
