// The page's one account service, on the app's Firebase and the desktop bridge.
import { getDesktopAPI } from '../bridge';
import { firebase } from '../cloud/firebase';
import { createAccountService } from './account.service';

export const accountService = createAccountService({ cloud: () => firebase(), desktop: getDesktopAPI });
