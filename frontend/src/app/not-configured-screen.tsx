import { AUTH_ANON_KEY_VARIABLE } from '../features/auth';

/** What a build without the sign-in service's settings shows instead of everything else. */
export function NotConfiguredScreen() {
  return (
    <main className="not-configured">
      <div className="not-configured__column">
        <h1>Tallowquill</h1>
        <p>
          This build is missing Supabase credentials. Reinstall from a CI build with a valid {AUTH_ANON_KEY_VARIABLE}, or
          contact support.
        </p>
      </div>
    </main>
  );
}
