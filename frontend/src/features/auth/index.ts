export {
  AUTH_ANON_KEY,
  AUTH_ANON_KEY_VARIABLE,
  AUTH_BASE,
  type AuthClient,
  type AuthSession,
  authClient,
  authConfigured,
} from './auth-client';
export { NOT_AUTHENTICATED_SERVICES, NOT_AUTHENTICATED_TRANSCRIPTION, pushAuthToken } from './auth-tokens';
export { SignInScreen, type SignInScreenProps } from './sign-in-screen';
export { type Auth, type AuthInputs, useAuth } from './use-auth';
