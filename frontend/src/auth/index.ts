// The account context's public face.
export { AuthProvider, useAuth, type AuthContextValue } from './AuthContext';
export { accountService } from './defaultAccountService';
export { NOT_CONFIGURED_MESSAGE, type AccountService, type UserData } from './account.service';
export { PERMISSION_DENIED_MESSAGE, type AuthService, type AuthState } from './authController';
